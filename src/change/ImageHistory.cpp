/*
 * Names the history's folders and temporary files, lists and removes steps, and gives a step its
 * hold on an old file before the store changes. Nothing is cached: the step numbers are read from
 * the folder names on each call, and both bulk removals work from that list, oldest first.
 * Failures are thrown as TMorveltError, so a bulk removal stops at the first step it cannot
 * remove.
 */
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

QString DamagedMessage(const QString &imageFolder, const QString &what)
{
    return QStringLiteral("the history of image %1 is damaged: %2").arg(QFileInfo(imageFolder).fileName(), what);
}

QString HistoryFolder(const QString &imageFolder)
{
    return FileSystem::Join(imageFolder, QStringLiteral(".morvelt/history"));
}

QString StepFolder(const QString &imageFolder, int step)
{
    // Padded with zeros to eight digits: step 12 is folder 00000012. StepNumbers passes over names
    // of another length, so the width must stay the same in both.
    return FileSystem::Join(HistoryFolder(imageFolder), QStringLiteral("%1").arg(step, 8, 10, QLatin1Char('0')));
}

QString TemporaryName(const QString &newName, int step, int entry)
{
    return QStringLiteral("%1.morvelt-%2-%3.tmp").arg(newName).arg(step).arg(entry);
}

bool IsTemporaryName(const QString &name, int step)
{
    // X3Y4.jpg.morvelt-12-5.tmp gives X3Y4.jpg and 12. The first part must also parse as a segment
    // name, so other files with such a suffix are not matched; x and y themselves are not used.
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.morvelt-(\\d+)-\\d+\\.tmp$"));
    const QRegularExpressionMatch match = pattern.match(name);
    int x, y;
    return match.hasMatch() && TileStore::ParseSegmentFileName(match.captured(1), x, y) &&
           (step < 0 || match.captured(2) == QString::number(step));
}

std::vector<int> StepNumbers(const QString &imageFolder)
{
    std::vector<int> steps;
    // A network client may list the steps it saw last, not those there now.
    if (NetworkShare::KindOf(imageFolder) != NetworkShare::TKind::Local)
        NetworkShare::RefreshListing(HistoryFolder(imageFolder));
    FileSystem::ForEachFileIn(
        HistoryFolder(imageFolder),
        [&steps](const QString &name) {
            // Only the names StepFolder makes: eight digits.
            const std::optional<qint64> step = name.size() == 8 ? Count(name, LastStepNumber) : std::nullopt;
            // Step 0 is left out, because a head with 0 applied means that no step is in effect.
            if (step && *step > 0)
                steps.push_back(int(*step));
            return true;
        },
        FileSystem::TListing::EveryEntry);
    std::sort(steps.begin(), steps.end());
    return steps;
}

void RemoveStep(const QString &imageFolder, int step)
{
    const QString folder = StepFolder(imageFolder, step);
    // removeRecursively goes on past what it cannot delete, so after this error the step's folder
    // may be partly emptied.
    if (!QDir(folder).removeRecursively())
        throw TMorveltError(QStringLiteral("could not remove the history step %1").arg(QDir::toNativeSeparators(folder)));
}

void DropRedoable(const QString &imageFolder, int applied)
{
    for (int step : StepNumbers(imageFolder))
        if (step > applied)
            RemoveStep(imageFolder, step);
}

void RemoveAllSteps(const QString &imageFolder)
{
    for (int step : StepNumbers(imageFolder))
        RemoveStep(imageFolder, step);
}

// A link shares its data with the store's file, so the kept copy stays old only while the store
// replaces files instead of writing into them.
void KeepFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) == 0)
        return;
    const int linkError = errno;
    // Only errors that mean a link is not possible here lead to the copy. Others, such as EEXIST
    // when the target is already there, fail, so a kept file is not overwritten; O_EXCL holds the
    // copy to the same rule.
    if (linkError != EPERM && linkError != EXDEV && linkError != EMLINK && linkError != ENOTSUP && linkError != ENOSYS)
        throw TMorveltError(QStringLiteral("could not keep %1 in the history as %2: %3")
                                .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), SystemError(linkError)));
    // The file system refuses links: the bytes are copied and made durable before the store changes.
    const QByteArray bytes = FileSystem::ReadWholeFile(from);
    const int file = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || !WriteAll(file, bytes) || ::fdatasync(file) != 0) {
        // Saved before close, which may set errno itself.
        const int error = errno;
        if (file >= 0)
            ::close(file);
        throw TMorveltError(QStringLiteral("could not keep %1 in the history as %2: %3")
                                .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), SystemError(error)));
    }
    ::close(file);
}

} // namespace ImageHistory
