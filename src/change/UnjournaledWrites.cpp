/*
 * Keeps a text record of level folders, one per line, for changes that have no step to name their
 * files. Note adds a folder before temporary files are made there, and Forget deletes the record
 * when the change is through. A record that is still there tells RemoveLeftovers which folders to
 * search; it deletes the temporary files in them and then the record.
 */
#include "change/UnjournaledWrites.h"

#include "change/ImageHistory.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString RecordPath(const QString &imageFolder)
{
    return FileSystem::Join(imageFolder, QStringLiteral(".morvelt/unjournaled-writes"));
}

} // namespace

namespace UnjournaledWrites {

void Note(const QString &imageFolder, const QString &levelFolder)
{
    const QString hidden = FileSystem::Join(imageFolder, QStringLiteral(".morvelt"));
    const QString record = RecordPath(imageFolder);
    // A folder L7 of the image is noted as "L7", the relative form that FoldersOf accepts.
    const QByteArray line = (QDir(imageFolder).relativeFilePath(levelFolder) + QLatin1Char('\n')).toUtf8();
    const int file = QDir().mkpath(hidden) ? ::open(QFile::encodeName(record).constData(),
                                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                                           : -1;
    // One write of one short line: appended whole or not at all.
    const bool written = file >= 0 && ::write(file, line.constData(), size_t(line.size())) == line.size();
    // Saved at once, because close may overwrite errno before the message is made.
    const int error = errno;
    if (file >= 0)
        ::close(file);
    if (!written)
        throw TMorveltError(QStringLiteral("could not write %1: %2")
                                .arg(QDir::toNativeSeparators(record), QString::fromLocal8Bit(std::strerror(error))));
}

void Forget(const QString &imageFolder)
{
    QFile::remove(RecordPath(imageFolder));
}

void RemoveLeftovers(const QString &imageFolder)
{
    const QString record = RecordPath(imageFolder);
    if (!QFile::exists(record))
        return;
    for (const QString &relative : FoldersOf(FileSystem::ReadWholeFile(record))) {
        const QString folder = FileSystem::Join(imageFolder, relative);
        FileSystem::ForEachFileIn(folder, [&](const QString &name) {
            if (ImageHistory::IsTemporaryName(name, 0))
                QFile::remove(FileSystem::Join(folder, name));
            return true;
        });
    }
    // The record goes last: if this run is killed during the loop, the next one still finds the
    // folders and starts over.
    Forget(imageFolder);
}

std::vector<QString> FoldersOf(const QByteArray &record)
{
    // "L12" passes, while "L0", "L007", a path with a slash and the empty piece after the last
    // line break do not. A damaged line thus cannot lead the removal into any other folder.
    static const QRegularExpression levelFolder(QStringLiteral("^L[1-9][0-9]{0,9}$"));
    std::vector<QString> folders;
    for (const QByteArray &line : record.split('\n')) {
        const QString name = QString::fromUtf8(line);
        if (levelFolder.match(name).hasMatch() && std::find(folders.begin(), folders.end(), name) == folders.end())
            folders.push_back(name);
    }
    return folders;
}

} // namespace UnjournaledWrites
