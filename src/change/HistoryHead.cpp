// The history's head: the newest step in effect, the serial, the Undo or Redo under way.

#include "change/HistoryFormat.h"

#include "change/ImageLock.h"
#include "platform/ControlCharacters.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
#include "platform/NetworkShare.h"
#include "pyramid/TileStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace ImageHistory {

namespace {

const QString HeadName = QStringLiteral("head");
} // namespace

// Without a head file the result is a default THead, so an image with no history is no error. A
// number that does not read becomes 0 here, also without an error.
THead ReadHead(const QString &imageFolder)
{
    const QString path = FileSystem::Join(HistoryFolder(imageFolder), HeadName);
    THead head;
    // Past a network client's caches: the head another machine made, replaced or removed may be there,
    // longer or shorter, or gone, where the client remembers another.
    if (!NetworkShare::ExistsFresh(path))
        return head;
    const TNameValueList values = TNameValueList::FromText(QString::fromUtf8(NetworkShare::ReadFresh(path)));
    head.Applied = values.Value(QStringLiteral("applied")).toInt();
    head.Serial = values.Value(QStringLiteral("serial")).toLongLong();
    const QStringList replaying = values.Value(QStringLiteral("replaying")).split(u' ');
    // "undo 12" gives an Undo of step 12. With any other first word or number of words the three
    // replay fields keep their defaults, and the session line is ignored.
    if (replaying.size() == 2 && (replaying[0] == QLatin1String("undo") || replaying[0] == QLatin1String("redo"))) {
        head.Replaying = replaying[0] == QLatin1String("undo") ? THead::Undo : THead::Redo;
        head.ReplayedStep = replaying[1].toInt();
        head.ReplayingSession = values.Value(QStringLiteral("session"));
    }
    return head;
}

// Moves the head from expected to next only if the file still has expected's serial. The caller
// holds the image's lock and passes the head it last read or wrote; afterwards it must keep next
// as the expected head of its following call, or that call is refused.
void ReplaceHead(const QString &imageFolder, const THead &expected, const THead &next)
{
    const QString folder = HistoryFolder(imageFolder);
    // The first change of an image finds no history folder; mkpath also succeeds when the folder
    // is already there.
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the history folder %1").arg(QDir::toNativeSeparators(folder)));
    // The head is read again from disk here, not taken from the caller's memory. With expected at
    // serial 41 and next at 42, a file already at 42 stops the change before anything is written.
    // A next serial that does not grow is refused too, as two different heads could then not be
    // told apart.
    if (ReadHead(imageFolder).Serial != expected.Serial || next.Serial <= expected.Serial)
        throw TMorveltError(QStringLiteral("the history of the image was changed by another process meanwhile (a lock "
                                           "on the catalogue server was lost); the change stopped here"));
    QString text = QStringLiteral("applied=%1\nserial=%2\n").arg(next.Applied).arg(next.Serial);
    // The file is written whole, so leaving these lines out is what ends an Undo or Redo under
    // way.
    if (next.Replaying != THead::None)
        text += QStringLiteral("replaying=%1 %2\nsession=%3\n")
                    .arg(next.Replaying == THead::Undo ? QStringLiteral("undo") : QStringLiteral("redo"))
                    .arg(next.ReplayedStep)
                    .arg(next.ReplayingSession);
    FileSystem::WriteFileAtomically(FileSystem::Join(folder, HeadName), text.toUtf8());
}
} // namespace ImageHistory
