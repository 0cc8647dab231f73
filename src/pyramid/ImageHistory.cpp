/*
 * Stores the history of an image on disk, one folder per step, each with an append-only manifest,
 * the kept old files and, once closed, a summary of totals. TStepWriter writes a step: it appends
 * the header when constructed, then an entry per change, and Close ends it. ReadStep turns the
 * manifest back into a TStep, and CloseInterrupted finishes a step that never got its end line. A
 * separate head file holds the number of the last applied step and a serial, which the functions
 * that discard steps read or update. One mutex per writer guards its manifest and counters.
 */
#include "pyramid/ImageHistory.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
#include "pyramid/ImageLock.h"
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageHistory {

namespace {

const QString ManifestName = QStringLiteral("manifest");
const QString SummaryName = QStringLiteral("summary");
const QString HeadName = QStringLiteral("head");

// Callers pass errno as a number, because later calls such as close may overwrite it.
QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A dash stands for "no file" in a manifest line, so a segment that had no file before is entered
// as "S 0 2 - name 512". DashToEmpty undoes this on reading.
QString NameOrDash(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("-") : name;
}

QString DashToEmpty(const QString &text)
{
    return text == QLatin1String("-") ? QString() : text;
}

// Five numbers parted by single spaces, in the order ParseSelection takes them: level, X1, Y1, X2,
// Y2.
QString SelectionText(const TSelection &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(s.Level).arg(s.X1).arg(s.Y1).arg(s.X2).arg(s.Y2);
}

// Expects a keyword in words[0] and the five numbers after it. With any other count the selection
// keeps its default values; nothing is thrown.
TSelection ParseSelection(const QStringList &words)
{
    TSelection s;
    if (words.size() == 6) {
        s.Level = words[1].toInt();
        s.X1 = words[2].toInt();
        s.Y1 = words[3].toInt();
        s.X2 = words[4].toInt();
        s.Y2 = words[5].toInt();
    }
    return s;
}

// Writes all of bytes to a descriptor; false with errno set when the system refuses.
bool WriteAll(int file, const QByteArray &bytes)
{
    // One write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped. A call broken off by a signal (EINTR) is simply repeated.
    const char *data = bytes.constData();
    for (qsizetype left = bytes.size(); left > 0;) {
        const ssize_t written = ::write(file, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// A file that cannot be examined counts as 0 bytes, which affects only the step's byte total.
qint64 FileSize(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

// One line of a manifest: a keyword and the rest; "description" keeps its spaces.
void ParseLine(const QString &line, TStep &step, bool withEntries)
{
    const QStringList words = line.split(QLatin1Char(' '));
    const QString &key = words.first();
    const QString rest = line.mid(key.size() + 1);
    // "S 3 0 - a 4096" reads as entry 3, level 0, no old file, new file a, 4096 bytes. The names
    // must hold no spaces: a seventh word would make the line be passed over. The totals grow even
    // when no entries are wanted, so a step without a summary still reports them.
    if (key == QLatin1String("S") && words.size() == 6) {
        ++step.Segments;
        step.Bytes += words[5].toLongLong();
        if (withEntries)
            step.Entries.push_back({TEntry::Segment, words[1].toInt(), words[2].toInt(), DashToEmpty(words[3]),
                                    DashToEmpty(words[4]), 0});
    } else if ((key == QLatin1String("L+") || key == QLatin1String("L-")) && words.size() == 3) {
        // A level line carries no index of its own; the entry takes its position in the list.
        // EnterLevelAdded and EnterLevelRemoved use up a number for this reason.
        if (withEntries)
            step.Entries.push_back({key == QLatin1String("L+") ? TEntry::LevelAdded : TEntry::LevelRemoved,
                                    int(step.Entries.size()), words[1].toInt(), {}, {}, words[2].toInt()});
    } else if (key == QLatin1String("operation")) {
        step.Operation = rest;
    } else if (key == QLatin1String("description")) {
        // A later description line replaces an earlier one, which lets SetDescription append to
        // the manifest instead of rewriting it.
        step.Description = rest;
    } else if (key == QLatin1String("user")) {
        step.User = rest;
    } else if (key == QLatin1String("time")) {
        step.Time = rest;
    } else if (key == QLatin1String("before")) {
        step.Before = ParseSelection(words);
    } else if (key == QLatin1String("after")) {
        step.After = ParseSelection(words);
    } else if (key == QLatin1String("interrupted")) {
        step.Interrupted = true;
    } else if (key == QLatin1String("end")) {
        step.Open = false;
    }
}

// The totals of a closed step, so that listing the history reads no entries.
void WriteSummary(const QString &stepFolder, const TStep &step)
{
    // ReadStep takes the presence of this file as proof that the totals are final, so both callers
    // append the "end" line to the manifest before coming here.
    FileSystem::WriteFileAtomically(FileSystem::Join(stepFolder, SummaryName),
                                    QStringLiteral("segments=%1\nbytes=%2\ndescription=%3\nafter=%4\ninterrupted=%5\n")
                                        .arg(step.Segments)
                                        .arg(step.Bytes)
                                        .arg(step.Description, SelectionText(step.After))
                                        .arg(step.Interrupted ? 1 : 0)
                                        .toUtf8());
}

} // namespace

QString HistoryFolder(const QString &imageFolder)
{
    return FileSystem::Join(imageFolder, QStringLiteral(".morvelt/history"));
}

// The number is padded to eight digits, so step 42 lies in 00000042. StepNumbers accepts only
// names of that length, so the two must change together.
QString StepFolder(const QString &imageFolder, int step)
{
    return FileSystem::Join(HistoryFolder(imageFolder), QStringLiteral("%1").arg(step, 8, 10, QLatin1Char('0')));
}

// For a new name N, step 12 and entry 3 this gives N.morvelt-12-3.tmp. IsTemporaryName must keep
// recognising the same form.
QString TemporaryName(const QString &newName, int step, int entry)
{
    return QStringLiteral("%1.morvelt-%2-%3.tmp").arg(newName).arg(step).arg(entry);
}

// The part before ".morvelt-" must itself be a valid segment file name, so other files ending in
// .tmp do not match. A negative step accepts the files of any step; otherwise the whole number is
// compared, so step 1 does not claim a file of step 12.
bool IsTemporaryName(const QString &name, int step)
{
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.morvelt-(\\d+)-\\d+\\.tmp$"));
    const QRegularExpressionMatch match = pattern.match(name);
    int x, y;
    return match.hasMatch() && TileStore::ParseSegmentFileName(match.captured(1), x, y) &&
           (step < 0 || match.captured(2) == QString::number(step));
}

// An image without a head file has no recorded history yet and gets the default THead.
THead ReadHead(const QString &imageFolder)
{
    const QString path = FileSystem::Join(HistoryFolder(imageFolder), HeadName);
    THead head;
    if (!QFileInfo::exists(path))
        return head;
    const TNameValueList values = TNameValueList::LoadFromFile(path);
    head.Applied = values.Value(QStringLiteral("applied")).toInt();
    head.Serial = values.Value(QStringLiteral("serial")).toLongLong();
    return head;
}

void WriteHead(const QString &imageFolder, const THead &head)
{
    const QString folder = HistoryFolder(imageFolder);
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the history folder %1").arg(QDir::toNativeSeparators(folder)));
    FileSystem::WriteFileAtomically(FileSystem::Join(folder, HeadName),
                                    QStringLiteral("applied=%1\nserial=%2\n").arg(head.Applied).arg(head.Serial).toUtf8());
}

// Other entries of the history folder, such as the head file, are passed over because their names
// are not eight-character numbers. The result is sorted because StepsBeyond relies on the oldest
// step coming first.
std::vector<int> StepNumbers(const QString &imageFolder)
{
    std::vector<int> steps;
    FileSystem::ForEachFileIn(
        HistoryFolder(imageFolder),
        [&steps](const QString &name) {
            bool number = false;
            const int step = name.toInt(&number);
            if (number && step > 0 && name.size() == 8)
                steps.push_back(step);
            return true;
        },
        FileSystem::TListing::EveryEntry);
    std::sort(steps.begin(), steps.end());
    return steps;
}

// Without entries, a step that has a summary is read cheaply: only the manifest's header lines are
// parsed and the rest comes from the summary. In all other cases the manifest is read to its end
// or to the first unfinished line.
TStep ReadStep(const QString &imageFolder, int number, bool withEntries)
{
    TStep step;
    step.Number = number;
    const QString folder = StepFolder(imageFolder, number);
    const QString summary = FileSystem::Join(folder, SummaryName);
    const bool summed = !withEntries && QFileInfo::exists(summary);
    QFile manifest(FileSystem::Join(folder, ManifestName));
    if (!manifest.open(QIODevice::ReadOnly))
        throw TMorveltError(QStringLiteral("could not read the history step %1: %2")
                                .arg(QDir::toNativeSeparators(manifest.fileName()), manifest.errorString()));
    while (!manifest.atEnd()) {
        const QByteArray raw = manifest.readLine();
        // A line a kill cut short never took effect: its entry came before any change of the store.
        if (!raw.endsWith('\n'))
            break;
        const QString line = QString::fromUtf8(raw.chopped(1));
        // The writer puts operation, user, time and before ahead of any entry, so reading can stop
        // at the first one. What may follow the entries (a new description, after, interrupted,
        // end) is covered by the summary below. No header keyword begins with a capital S or L.
        if (summed && (line.startsWith(QLatin1String("S ")) || line.startsWith(QLatin1String("L"))))
            break;
        ParseLine(line, step, withEntries);
    }
    if (summed) {
        const TNameValueList values = TNameValueList::LoadFromFile(summary);
        step.Segments = values.Value(QStringLiteral("segments")).toLongLong();
        step.Bytes = values.Value(QStringLiteral("bytes")).toLongLong();
        step.Description = values.Value(QStringLiteral("description"));
        // The summary holds only the five numbers; the keyword is put in front because
        // ParseSelection expects six words.
        step.After = ParseSelection(values.Value(QStringLiteral("after")).prepend(QStringLiteral("after ")).split(u' '));
        step.Interrupted = values.Value(QStringLiteral("interrupted")) == QLatin1String("1");
        step.Open = false;
    }
    return step;
}

void RemoveStep(const QString &imageFolder, int step)
{
    const QString folder = StepFolder(imageFolder, step);
    if (!QDir(folder).removeRecursively())
        throw TMorveltError(QStringLiteral("could not remove the history step %1").arg(QDir::toNativeSeparators(folder)));
}

// With step 3 applied and steps 1 to 5 on disk, steps 4 and 5 are removed. The head needs no
// change, as it never pointed at them.
void DropRedoable(const QString &imageFolder)
{
    const int applied = ReadHead(imageFolder).Applied;
    for (int step : StepNumbers(imageFolder))
        if (step > applied)
            RemoveStep(imageFolder, step);
}

// Only names the steps to discard, oldest first, until both bounds are met; Trim does the
// removing. With steps 1 to 3 of 50, 30 and 40 bytes, maxSteps 10 and maxBytes 60, the total falls
// from 120 to 70 and then 40, so steps 1 and 2 are returned.
std::vector<int> StepsBeyond(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    const std::vector<int> steps = StepNumbers(imageFolder);
    std::vector<qint64> bytes;
    qint64 total = 0;
    for (int step : steps) {
        bytes.push_back(ReadStep(imageFolder, step, false).Bytes);
        total += bytes.back();
    }
    std::vector<int> beyond;
    // The condition first + 1 < size keeps the newest step whatever the bounds, even with maxSteps
    // 0 or when that step alone exceeds maxBytes. It also covers an empty history.
    for (std::size_t first = 0; first + 1 < steps.size(); ++first) {
        if (qint64(steps.size() - first) <= maxSteps && total <= maxBytes)
            break;
        beyond.push_back(steps[first]);
        total -= bytes[first];
    }
    return beyond;
}

// The head stays as it is: Applied is compared with step numbers and is not a count, so removing
// the oldest steps does not shift it.
void Trim(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    for (int step : StepsBeyond(imageFolder, maxSteps, maxBytes))
        RemoveStep(imageFolder, step);
}

// The head is written last, so it keeps its old values if a step cannot be removed. Serial is
// raised and not reset, so the new head differs from the old one even if Applied was already 0.
void Clear(const QString &imageFolder)
{
    THead head = ReadHead(imageFolder);
    for (int step : StepNumbers(imageFolder))
        RemoveStep(imageFolder, step);
    head.Applied = 0;
    ++head.Serial;
    WriteHead(imageFolder, head);
}

// Morvelt.ini is looked up relative to the current working directory. Without it the defaults of
// TBounds hold.
TBounds ReadBounds()
{
    TBounds bounds;
    const QString settings = QStringLiteral("Morvelt.ini");
    if (!QFileInfo::exists(settings))
        return bounds;
    const TNameValueList values = TNameValueList::LoadFromFile(settings);
    // A missing or empty key takes the fallback, while a value that is no number or lies out of
    // range throws; nothing is clamped silently.
    const auto read = [&values](const QString &key, qint64 fallback, qint64 smallest, qint64 largest) {
        if (!values.Contains(key) || values.Value(key).isEmpty())
            return fallback;
        bool number = false;
        const qint64 value = values.Value(key).toLongLong(&number);
        if (!number || value < smallest || value > largest)
            throw TMorveltError(QStringLiteral("%1 in Morvelt.ini must be a whole number from %2 to %3, not '%4'")
                                    .arg(key).arg(smallest).arg(largest).arg(values.Value(key)));
        return value;
    };
    // The upper limit also keeps the conversion to int from losing anything.
    bounds.Steps = int(read(QStringLiteral("HistorySteps"), bounds.Steps, 0, 1000000));
    bounds.Bytes = read(QStringLiteral("HistoryBytes"), bounds.Bytes, 1, std::numeric_limits<qint64>::max());
    return bounds;
}

// A hard link costs no copying but shares the data with the source, so the kept version survives
// only if the store replaces files and does not write into them. An existing target makes both the
// link and the O_EXCL copy fail, so a version already kept is not overwritten.
void KeepFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) == 0)
        return;
    const int linkError = errno;
    // Only errors meaning that a link is impossible here (not supported, another file system, too
    // many links) lead on to the copy. Others, such as a missing source or a full disk, are
    // reported at once.
    if (linkError != EPERM && linkError != EXDEV && linkError != EMLINK && linkError != ENOTSUP && linkError != ENOSYS)
        throw TMorveltError(QStringLiteral("could not keep %1 in the history as %2: %3")
                                .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), SystemError(linkError)));
    // The file system refuses links: the bytes are copied and made durable before the store changes.
    const QByteArray bytes = FileSystem::ReadWholeFile(from);
    const int file = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || !WriteAll(file, bytes) || ::fdatasync(file) != 0) {
        const int error = errno;
        if (file >= 0)
            ::close(file);
        throw TMorveltError(QStringLiteral("could not keep %1 in the history as %2: %3")
                                .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), SystemError(error)));
    }
    ::close(file);
}

// Appends the header without taking Mutex, since no other thread can know the object yet. The
// lines are not durable until SyncManifest or SyncedThrough has run.
TStepWriter::TStepWriter(const QString &imageFolder, int step, const QString &operation, const QString &description,
                         const TSelection &before)
    : Step(step), StepPath(StepFolder(imageFolder, step))
{
    if (!QDir().mkpath(StepPath))
        throw TMorveltError(QStringLiteral("could not create the history step %1").arg(QDir::toNativeSeparators(StepPath)));
    const QByteArray path = QFile::encodeName(FileSystem::Join(StepPath, ManifestName));
    File = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (File < 0)
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(QString::fromLocal8Bit(path)), SystemError(errno)));
    // ParseLine knows no such keyword, so this line is passed over on reading.
    Append(QStringLiteral("morvelt-step 1"));
    Append(QStringLiteral("operation ") + operation);
    Append(QStringLiteral("user ") + UserAtHost());
    Append(QStringLiteral("time ") + QDateTime::currentDateTime().toString(Qt::ISODate));
    Append(QStringLiteral("before ") + SelectionText(before));
    Append(QStringLiteral("description ") + description);
    Description = description;
}

// Writes no "end" line: a writer destroyed without Close leaves the step open on disk, for
// CloseInterrupted to finish.
TStepWriter::~TStepWriter()
{
    if (File >= 0)
        ::close(File);
}

QString TStepWriter::OldFile(int index) const
{
    return FileSystem::Join(StepPath, QStringLiteral("o%1").arg(index));
}

// The caller must hold Mutex, except in the constructor; otherwise lines of two threads could mix.
// Unsynced is set before writing, so that even a partly written line counts as not yet durable.
void TStepWriter::Append(const QString &line)
{
    Unsynced = true;
    if (!WriteAll(File, (line + QLatin1Char('\n')).toUtf8()))
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(StepPath), SystemError(errno)));
}

// Does nothing if no line was added since the last sync. When the sync fails, Unsynced stays set
// and the next call tries again.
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
    // The callback runs with Mutex held, so it must not wait for a thread that is entering
    // something in this step. If it throws, the manifest still counts as unsynced.
    syncFileSystems();
    Unsynced = false;
}

// The old file is kept before its line is appended, so a line never refers to a kept file that is
// not there. The byte count covers both versions: 3000 new bytes over an old file of 5000 add
// 8000.
int TStepWriter::EnterWrite(int level, const QString &levelFolder, const QString &oldName, const QString &newName,
                            qint64 newBytes)
{
    int index;
    {
        // The number is reserved under the lock, but the linking or copying below runs outside it,
        // so threads need not wait for each other's files. Lines may therefore stand in the
        // manifest out of index order.
        const std::lock_guard lock(Mutex);
        index = NextIndex++;
    }
    qint64 bytes = newBytes;
    if (!oldName.isEmpty()) {
        const QString old = FileSystem::Join(levelFolder, oldName);
        KeepFile(old, OldFile(index));
        bytes += FileSize(OldFile(index));
    }
    const std::lock_guard lock(Mutex);
    Append(QStringLiteral("S %1 %2 %3 %4 %5").arg(index).arg(level).arg(NameOrDash(oldName), NameOrDash(newName)).arg(bytes));
    ++Segments;
    Bytes += bytes;
    return index;
}

// Writes the entry only: no file is linked or copied here, and the byte count is taken from the
// caller as given.
int TStepWriter::EnterRemoval(int level, const QString &oldName, qint64 bytes)
{
    const std::lock_guard lock(Mutex);
    const int index = NextIndex++;
    Append(QStringLiteral("S %1 %2 %3 - %4").arg(index).arg(level).arg(oldName).arg(bytes));
    ++Segments;
    Bytes += bytes;
    return index;
}

// The number is used up though the line does not show it. With segment entries 0 and 2 around this
// one, ReadStep gives the level entry its list position, 1, and the numbers agree.
void TStepWriter::EnterLevelAdded(int level, int levelId)
{
    const std::lock_guard lock(Mutex);
    ++NextIndex;
    Append(QStringLiteral("L+ %1 %2").arg(level).arg(levelId));
}

void TStepWriter::EnterLevelRemoved(int level, int levelId)
{
    const std::lock_guard lock(Mutex);
    ++NextIndex;
    Append(QStringLiteral("L- %1 %2").arg(level).arg(levelId));
}

void TStepWriter::SetDescription(const QString &description)
{
    const std::lock_guard lock(Mutex);
    Append(QStringLiteral("description ") + description);
    Description = description;
}

void TStepWriter::SetSelectionAfter(const TSelection &after)
{
    const std::lock_guard lock(Mutex);
    Append(QStringLiteral("after ") + SelectionText(after));
    After = after;
}

// The summary follows the "end" line; if the program stops between the two, ReadStep finds no
// summary and gets the same totals from the manifest. No entry may be added afterwards, as the
// summary would not count it.
void TStepWriter::Close()
{
    const std::lock_guard lock(Mutex);
    Append(QStringLiteral("end"));
    TStep step;
    step.Segments = Segments;
    step.Bytes = Bytes;
    step.Description = Description;
    step.After = After;
    WriteSummary(StepPath, step);
}

TStep CloseInterrupted(const QString &imageFolder, int number)
{
    // Read before the marks are added, so the totals come from the complete lines alone. The two
    // flags are then set by hand below to match what is appended.
    TStep step = ReadStep(imageFolder, number);
    const QString manifest = FileSystem::Join(StepFolder(imageFolder, number), ManifestName);
    QFile file(manifest);
    // A line a kill cut short is ended first, so the marks stand on lines of their own.
    const bool cutShort = file.size() > 0 && file.open(QIODevice::ReadOnly) && file.seek(file.size() - 1) && file.read(1) != "\n";
    // QFile refuses to open a file that is already open, so the reading handle is closed before
    // appending.
    file.close();
    if (!file.open(QIODevice::Append) ||
        file.write(QByteArray(cutShort ? "\n" : "") + "interrupted\nend\n") < 0 || !file.flush())
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(manifest), file.errorString()));
    step.Open = false;
    step.Interrupted = true;
    WriteSummary(StepFolder(imageFolder, number), step);
    return step;
}

} // namespace ImageHistory
