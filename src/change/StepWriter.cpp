// Writing a step while its change is open, and closing one a killed process left open.

#include "change/HistoryFormat.h"

#include "change/ImageLock.h"
#include "platform/ControlCharacters.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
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

// Words of a manifest line are separated by spaces, so an empty name needs a dash to hold its
// place; otherwise the words after it would move up by one.
QString NameOrDash(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("-") : name;
}
} // namespace

TStepWriter::TStepWriter(const QString &imageFolder, int step, const QString &operation, const QString &description,
                         const TSelection &before, const QString &session)
    : Step(step), StepPath(StepFolder(imageFolder, step))
{
    // The number is widened before 1 is taken off, because step - 1 would overflow for the
    // smallest int.
    if (step < 1 || step > LastStepNumber)
        throw TMorveltError(DamagedMessage(imageFolder, QStringLiteral("no step can follow step %1").arg(qint64(step) - 1)));
    if (!QDir().mkpath(StepPath))
        throw TMorveltError(QStringLiteral("could not create the history step %1").arg(QDir::toNativeSeparators(StepPath)));
    const QByteArray path = QFile::encodeName(FileSystem::Join(StepPath, ManifestName));
    File = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (File < 0)
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(QString::fromLocal8Bit(path)), SystemError(errno)));
    Append(QStringLiteral("morvelt-step %1").arg(ManifestVersion));
    // The manifest holds one record per line, so a line break inside the operation or the
    // description would begin a false record.
    Append(QStringLiteral("operation ") + WithoutControlCharacters(operation));
    Append(QStringLiteral("user ") + UserAtHost());
    Append(QStringLiteral("time ") + QDateTime::currentDateTime().toString(Qt::ISODate));
    Append(QStringLiteral("before ") + SelectionText(before));
    Description = WithoutControlCharacters(description);
    Append(QStringLiteral("description ") + Description);
    Append(QStringLiteral("session ") + session);
}

TStepWriter::~TStepWriter()
{
    if (File >= 0)
        ::close(File);
}

QString TStepWriter::OldFile(int index) const
{
    return FileSystem::Join(StepPath, QStringLiteral("o%1").arg(index));
}

// Callers hold Mutex, except the constructor, whose object no other thread can know yet. Unsynced
// is set before the write, so that a line written only in part still counts as not yet durable.
void TStepWriter::Append(const QString &line)
{
    Unsynced = true;
    if (!WriteAll(File, (line + QLatin1Char('\n')).toUtf8()))
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(StepPath), SystemError(errno)));
}

// The mutex is held across fdatasync: a line appended between the sync and the clearing of
// Unsynced would pass for durable without being so. When the sync fails, Unsynced stays set and
// the next call tries again.
void TStepWriter::SyncManifest()
{
    const std::lock_guard lock(Mutex);
    if (!Unsynced)
        return;
    if (::fdatasync(File) != 0)
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(StepPath), SystemError(errno)));
    Unsynced = false;
}

void TStepWriter::SyncedThrough(const std::function<void()> &syncFileSystems)
{
    // No line is appended while the sync runs, so all the manifest holds is durable when it returns.
    const std::lock_guard lock(Mutex);
    // Should this throw, Unsynced keeps its value and a later SyncManifest still does the work.
    syncFileSystems();
    Unsynced = false;
}

// Enters the writing of a new segment, with or without an old file to replace. The index is drawn
// first, under a short lock, because the kept file is named after it (index 7 gives o7). Keeping
// and hashing then run outside the lock, so that threads do not wait for each other's file work.
// Lines can therefore reach the manifest out of index order: 7 may stand before 6.
int TStepWriter::EnterWrite(int level, const QString &levelFolder, const QString &oldName, const QString &newName,
                            const QByteArray &newBytes)
{
    int index;
    {
        const std::lock_guard lock(Mutex);
        index = NextIndex++;
    }
    const TContent written = TContent::Of(newBytes);
    TContent kept;
    if (!oldName.isEmpty()) {
        // The old file is kept before its line is appended, so no line names a kept file that was
        // not made. Size and hash are read from the kept file, the one that Undo would need.
        KeepFile(FileSystem::Join(levelFolder, oldName), OldFile(index));
        kept = KeptContent(OldFile(index));
    }
    const std::lock_guard lock(Mutex);
    AppendSegment(index, level, oldName, kept, newName, written);
    return index;
}

// Must be called while the old file is still in its level folder, since its size and hash are read
// there. No kept file is made here, so the index can wait until the line is written, and a missing
// file throws before an index is used.
int TStepWriter::EnterRemoval(int level, const QString &levelFolder, const QString &oldName)
{
    const TContent old = KeptContent(FileSystem::Join(levelFolder, oldName));
    const std::lock_guard lock(Mutex);
    const int index = NextIndex++;
    AppendSegment(index, level, oldName, old, {}, {});
    return index;
}

// Enters a whole batch with a single append under one lock, so its indexes are consecutive and the
// first is enough for the caller: with NextIndex at 5, three renames get 5, 6 and 7, and 5 is
// returned. Bytes stays as it is, since a rename stores no content.
int TStepWriter::EnterRenames(const std::vector<TRename> &renames)
{
    const std::lock_guard lock(Mutex);
    const int first = NextIndex;
    QString lines;
    for (const TRename &rename : renames)
        lines += QStringLiteral("R %1 %2 %3 %4 %5 %6 %7\n")
                     .arg(NextIndex++)
                     .arg(rename.Level)
                     .arg(rename.OldName, rename.NewName)
                     .arg(rename.Size)
                     .arg(rename.Identity.Inode)
                     .arg(rename.Identity.Modified);
    // Append adds the last line break itself.
    lines.chop(1);
    Append(lines);
    Segments += qint64(renames.size());
    return first;
}

// Throws when there is no file to describe, which stops the change before an entry is written for
// it.
TContent TStepWriter::KeptContent(const QString &path) const
{
    const std::optional<TContent> content = TContent::OfFile(path);
    if (!content)
        throw TMorveltError(QStringLiteral("could not keep %1 in the history: it is no file").arg(QDir::toNativeSeparators(path)));
    return *content;
}

// Writes one segment line and adds it to the step's totals. Replacing a (300 bytes) by b (500
// bytes) in level 2 as entry 4 gives "S 4 2 a b 800 300 hash 500 hash"; removing a gives "S 4 2 a
// - 300 300 hash - -". An absent side is two dashes, so the number of words stays the same.
void TStepWriter::AppendSegment(int index, int level, const QString &oldName, const TContent &old, const QString &newName,
                                const TContent &written)
{
    const auto words = [](const QString &name, const TContent &content) {
        return name.isEmpty() ? QStringLiteral("- -") : QStringLiteral("%1 %2").arg(content.Size).arg(TContent::HashText(content.Hash));
    };
    const qint64 bytes = (oldName.isEmpty() ? 0 : old.Size) + (newName.isEmpty() ? 0 : written.Size);
    Append(QStringLiteral("S %1 %2 %3 %4 %5 %6 %7")
               .arg(index)
               .arg(level)
               .arg(NameOrDash(oldName), NameOrDash(newName))
               .arg(bytes)
               .arg(words(oldName, old), words(newName, written)));
    // Counted only after the append has succeeded, so the totals leave out a line that threw.
    ++Segments;
    Bytes += bytes;
}

void TStepWriter::EnterLevelAdded(int level, int levelId)
{
    const std::lock_guard lock(Mutex);
    // The line does not show an index, yet it uses one up, so the next segment entry is numbered
    // past it.
    ++NextIndex;
    Append(QStringLiteral("L+ %1 %2").arg(level).arg(levelId));
}

void TStepWriter::EnterLevelRemoved(int level, int levelId)
{
    const std::lock_guard lock(Mutex);
    ++NextIndex;
    Append(QStringLiteral("L- %1 %2").arg(level).arg(levelId));
}

// Earlier lines are never rewritten: the manifest gets a further description line, and the summary
// written by Close has the newest text.
void TStepWriter::SetDescription(const QString &description)
{
    const std::lock_guard lock(Mutex);
    Description = WithoutControlCharacters(description);
    Append(QStringLiteral("description ") + Description);
}

void TStepWriter::SetSelectionAfter(const TSelection &after)
{
    const std::lock_guard lock(Mutex);
    Append(QStringLiteral("after ") + SelectionText(after));
    After = after;
}

void TStepWriter::VoidEntry(int index)
{
    // Its kept file stays in the step, and so do its bytes in the step's size.
    const std::lock_guard lock(Mutex);
    // The entry's own line stays in the manifest, and this later line cancels it by its index.
    Append(QStringLiteral("void %1").arg(index));
    --Segments;
}

// The end mark tells a finished step from an open one, so it comes after every other line, the
// failed mark included. The summary follows last, from the totals gathered while the entries were
// made.
void TStepWriter::Close(bool failed)
{
    const std::lock_guard lock(Mutex);
    if (failed)
        Append(QStringLiteral("failed"));
    Append(QStringLiteral("end"));
    TStep step;
    step.Segments = Segments;
    step.Bytes = Bytes;
    step.Description = Description;
    step.After = After;
    step.Failed = failed;
    WriteSummary(StepPath, step);
}

// Gives a step without an end mark the marks "interrupted" and "end", and writes the summary that
// its maker did not get to. The entries are read first and returned, as TakeOver needs them to
// find temporary files.
TStep CloseInterrupted(const QString &imageFolder, int number)
{
    TStep step = ReadStep(imageFolder, number);
    const QString manifest = FileSystem::Join(StepFolder(imageFolder, number), ManifestName);
    QFile file(manifest);
    // A line a kill cut short is ended first, so the marks stand on lines of their own.
    const bool cutShort = file.size() > 0 && file.open(QIODevice::ReadOnly) && file.seek(file.size() - 1) && file.read(1) != "\n";
    // The test above may have left the file open for reading, so it is closed before it is opened
    // again for appending. A manifest that stops at "S 4 2 a" then goes on with a line break and
    // the two marks.
    file.close();
    if (!file.open(QIODevice::Append) ||
        file.write(QByteArray(cutShort ? "\n" : "") + "interrupted\nend\n") < 0 || !file.flush())
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(manifest), file.errorString()));
    // The step was read before the marks were appended, so its flags are set by hand to match the
    // file.
    step.Open = false;
    step.Interrupted = true;
    WriteSummary(StepFolder(imageFolder, number), step);
    return step;
}
} // namespace ImageHistory
