#include "change/ImageHistory.h"

#include "platform/ControlCharacters.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
#include "change/ImageLock.h"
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

const QString ManifestName = QStringLiteral("manifest");
const QString SummaryName = QStringLiteral("summary");
const QString HeadName = QStringLiteral("head");
const QString BoundsName = QStringLiteral(".morvelt/history-bounds");
constexpr qint64 MaxBoundSteps = 1000000;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString NameOrDash(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("-") : name;
}

QString SelectionText(const TSelection &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(s.Level).arg(s.X1).arg(s.Y1).arg(s.X2).arg(s.Y2);
}

// Writes all of bytes to a descriptor; false with errno set when the system refuses.
bool WriteAll(int file, const QByteArray &bytes)
{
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

// The manifest's version: 2 adds the size and content hash of each entry's files.
constexpr int ManifestVersion = 2;
// The levels a catalogue can have.
constexpr qint64 LastLevel = 30;
constexpr qint64 LargestCount = qint64(1) << 62;

// A count of plain decimal digits from 0 to largest; none for any other word.
std::optional<qint64> Count(const QString &word, qint64 largest)
{
    if (word.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : word) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A count, or 0 for text that is none (the totals of a summary are only shown and compared).
qint64 CountOrZero(const QString &text)
{
    return Count(text, LargestCount).value_or(0);
}

// A selection: "<key> level x1 y1 x2 y2", any integers (Undo and Redo take only one that fits its level).
std::optional<TSelection> ParseSelection(const QStringList &words)
{
    if (words.size() != 6)
        return std::nullopt;
    int values[5];
    for (int i = 0; i < 5; ++i) {
        bool number = false;
        values[i] = words[i + 1].toInt(&number);
        if (!number)
            return std::nullopt;
    }
    return TSelection{values[0], values[1], values[2], values[3], values[4]};
}

// A file word of a segment entry: "-" for none, else the name as written (checked against the image by
// Undo and Redo).
QString FileWord(const QString &word)
{
    return word == QLatin1String("-") ? QString() : word;
}

// The size and hash words of an entry's file: both "-" exactly when the entry has no such file.
bool ParseContent(const QString &name, const QString &size, const QString &hash, TContent &content)
{
    if (name.isEmpty())
        return size == QLatin1String("-") && hash == QLatin1String("-");
    const std::optional<qint64> bytes = Count(size, LargestCount);
    const std::optional<quint64> hashed = TContent::ParseHash(hash);
    if (!bytes || !hashed)
        return false;
    content = {*bytes, *hashed};
    return true;
}

// "S index level old new bytes", and in version 2 "oldsize oldhash newsize newhash" after it.
bool ParseSegmentEntry(const QStringList &words, int version, TEntry &entry, qint64 &bytes)
{
    if (words.size() != (version >= 2 ? 10 : 6))
        return false;
    const std::optional<qint64> index = Count(words[1], std::numeric_limits<int>::max());
    const std::optional<qint64> level = Count(words[2], LastLevel);
    const std::optional<qint64> counted = Count(words[5], LargestCount);
    if (!index || !level || !counted || words[3].isEmpty() || words[4].isEmpty())
        return false;
    entry.Index = int(*index);
    entry.Level = int(*level);
    entry.OldName = FileWord(words[3]);
    entry.NewName = FileWord(words[4]);
    bytes = *counted;
    if (version < 2)
        return true;
    entry.HasContents = true;
    return ParseContent(entry.OldName, words[6], words[7], entry.Old) && ParseContent(entry.NewName, words[8], words[9], entry.New);
}

qint64 SaturatingSum(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// One line of a manifest: a keyword and the rest; "description" keeps its spaces. False for a line that
// does not read as one of a manifest.
bool ParseLine(const QString &line, int number, int &version, TStep &step, bool withEntries)
{
    const QStringList words = line.split(QLatin1Char(' '));
    const QString &key = words.first();
    const QString rest = line.mid(key.size() + 1);
    if (key == QLatin1String("S")) {
        TEntry entry;
        qint64 bytes = 0;
        if (!ParseSegmentEntry(words, version, entry, bytes))
            return false;
        ++step.Segments;
        step.Bytes = SaturatingSum(step.Bytes, bytes);
        entry.Line = number;
        if (withEntries)
            step.Entries.push_back(std::move(entry));
    } else if (key == QLatin1String("L+") || key == QLatin1String("L-")) {
        const std::optional<qint64> level = words.size() == 3 ? Count(words[1], LastLevel) : std::nullopt;
        const std::optional<qint64> id = words.size() == 3 ? Count(words[2], std::numeric_limits<int>::max()) : std::nullopt;
        if (!level || !id)
            return false;
        if (withEntries) {
            TEntry entry;
            entry.Kind = key == QLatin1String("L+") ? TEntry::LevelAdded : TEntry::LevelRemoved;
            entry.Index = int(step.Entries.size());
            entry.Level = int(*level);
            entry.LevelId = int(*id);
            entry.Line = number;
            step.Entries.push_back(std::move(entry));
        }
    } else if (key == QLatin1String("morvelt-step")) {
        const std::optional<qint64> written = Count(rest, ManifestVersion);
        if (!written || *written < 1)
            return false;
        version = int(*written);
    } else if (key == QLatin1String("operation")) {
        step.Operation = rest;
    } else if (key == QLatin1String("description")) {
        step.Description = rest;
    } else if (key == QLatin1String("user")) {
        // Older versions wrote the name as the environment had it.
        step.User = WithoutControlCharacters(rest);
    } else if (key == QLatin1String("time")) {
        step.Time = rest;
    } else if (key == QLatin1String("before") || key == QLatin1String("after")) {
        const std::optional<TSelection> selection = ParseSelection(words);
        if (!selection)
            return false;
        (key == QLatin1String("before") ? step.Before : step.After) = *selection;
    } else if (key == QLatin1String("void")) {
        // An entry whose write or removal failed before the store changed.
        const std::optional<qint64> index = words.size() == 2 ? Count(words[1], std::numeric_limits<int>::max()) : std::nullopt;
        if (!index)
            return false;
        --step.Segments;
        std::erase_if(step.Entries, [&](const TEntry &entry) { return entry.Kind == TEntry::Segment && entry.Index == *index; });
    } else if (key == QLatin1String("session")) {
        static const QRegularExpression token(QStringLiteral("^morvelt\\.session\\.[0-9a-f]{32}$"));
        if (!token.match(rest).hasMatch())
            return false;
        step.Session = rest;
    } else if (line == QLatin1String("interrupted")) {
        step.Interrupted = true;
    } else if (line == QLatin1String("failed")) {
        step.Failed = true;
    } else if (line == QLatin1String("end")) {
        step.Open = false;
    } else {
        return false;
    }
    return true;
}

// The totals of a closed step, so that listing the history reads no entries.
void WriteSummary(const QString &stepFolder, const TStep &step)
{
    FileSystem::WriteFileAtomically(FileSystem::Join(stepFolder, SummaryName),
                                    QStringLiteral("segments=%1\nbytes=%2\ndescription=%3\nafter=%4\ninterrupted=%5\nfailed=%6\n")
                                        .arg(step.Segments)
                                        .arg(step.Bytes)
                                        .arg(step.Description, SelectionText(step.After))
                                        .arg(step.Interrupted ? 1 : 0)
                                        .arg(step.Failed ? 1 : 0)
                                        .toUtf8());
}

} // namespace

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
    return FileSystem::Join(HistoryFolder(imageFolder), QStringLiteral("%1").arg(step, 8, 10, QLatin1Char('0')));
}

QString TemporaryName(const QString &newName, int step, int entry)
{
    return QStringLiteral("%1.morvelt-%2-%3.tmp").arg(newName).arg(step).arg(entry);
}

bool IsTemporaryName(const QString &name, int step)
{
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.morvelt-(\\d+)-\\d+\\.tmp$"));
    const QRegularExpressionMatch match = pattern.match(name);
    int x, y;
    return match.hasMatch() && TileStore::ParseSegmentFileName(match.captured(1), x, y) &&
           (step < 0 || match.captured(2) == QString::number(step));
}

THead ReadHead(const QString &imageFolder)
{
    const QString path = FileSystem::Join(HistoryFolder(imageFolder), HeadName);
    THead head;
    if (!QFileInfo::exists(path))
        return head;
    const TNameValueList values = TNameValueList::LoadFromFile(path);
    head.Applied = values.Value(QStringLiteral("applied")).toInt();
    head.Serial = values.Value(QStringLiteral("serial")).toLongLong();
    const QStringList replaying = values.Value(QStringLiteral("replaying")).split(u' ');
    if (replaying.size() == 2 && (replaying[0] == QLatin1String("undo") || replaying[0] == QLatin1String("redo"))) {
        head.Replaying = replaying[0] == QLatin1String("undo") ? THead::Undo : THead::Redo;
        head.ReplayedStep = replaying[1].toInt();
        head.ReplayingSession = values.Value(QStringLiteral("session"));
    }
    return head;
}

void ReplaceHead(const QString &imageFolder, const THead &expected, const THead &next)
{
    const QString folder = HistoryFolder(imageFolder);
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the history folder %1").arg(QDir::toNativeSeparators(folder)));
    if (ReadHead(imageFolder).Serial != expected.Serial || next.Serial <= expected.Serial)
        throw TMorveltError(QStringLiteral("the history of the image was changed by another process meanwhile (a lock "
                                           "on the catalogue server was lost); the change stopped here"));
    QString text = QStringLiteral("applied=%1\nserial=%2\n").arg(next.Applied).arg(next.Serial);
    if (next.Replaying != THead::None)
        text += QStringLiteral("replaying=%1 %2\nsession=%3\n")
                    .arg(next.Replaying == THead::Undo ? QStringLiteral("undo") : QStringLiteral("redo"))
                    .arg(next.ReplayedStep)
                    .arg(next.ReplayingSession);
    FileSystem::WriteFileAtomically(FileSystem::Join(folder, HeadName), text.toUtf8());
}

std::vector<int> StepNumbers(const QString &imageFolder)
{
    std::vector<int> steps;
    FileSystem::ForEachFileIn(
        HistoryFolder(imageFolder),
        [&steps](const QString &name) {
            // Only the names StepFolder makes: eight digits.
            const std::optional<qint64> step = name.size() == 8 ? Count(name, LastStepNumber) : std::nullopt;
            if (step && *step > 0)
                steps.push_back(int(*step));
            return true;
        },
        FileSystem::TListing::EveryEntry);
    std::sort(steps.begin(), steps.end());
    return steps;
}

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
    // Manifests without a version line are of the first version.
    int version = 1;
    int lineNumber = 0;
    // A line that does not read, until the next line shows whether a kill cut it short.
    int unread = 0;
    while (!manifest.atEnd()) {
        const QByteArray raw = manifest.readLine();
        // A line a kill cut short never took effect: its entry came before any change of the store.
        if (!raw.endsWith('\n'))
            break;
        ++lineNumber;
        const QString line = QString::fromUtf8(raw.chopped(1));
        if (unread != 0 && line != QLatin1String("interrupted") && step.DamagedLine == 0)
            step.DamagedLine = unread;
        unread = 0;
        if (summed && (line.startsWith(QLatin1String("S ")) || line.startsWith(QLatin1String("L"))))
            break;
        if (!ParseLine(line, lineNumber, version, step, withEntries))
            unread = lineNumber;
        // Whatever follows the end mark was written by a process that no longer held the lock.
        if (!step.Open)
            break;
    }
    if (unread != 0 && step.DamagedLine == 0)
        step.DamagedLine = unread;
    if (summed) {
        const TNameValueList values = TNameValueList::LoadFromFile(summary);
        step.Segments = CountOrZero(values.Value(QStringLiteral("segments")));
        step.Bytes = CountOrZero(values.Value(QStringLiteral("bytes")));
        step.Description = values.Value(QStringLiteral("description"));
        step.After = ParseSelection(values.Value(QStringLiteral("after")).prepend(QStringLiteral("after ")).split(u' '))
                         .value_or(TSelection());
        step.Interrupted = values.Value(QStringLiteral("interrupted")) == QLatin1String("1");
        step.Failed = values.Value(QStringLiteral("failed")) == QLatin1String("1");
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

void DropRedoable(const QString &imageFolder, int applied)
{
    for (int step : StepNumbers(imageFolder))
        if (step > applied)
            RemoveStep(imageFolder, step);
}

std::vector<int> StepsBeyond(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    const std::vector<int> steps = StepNumbers(imageFolder);
    // The newest steps stay as long as they keep to both bounds (the newest always); the older ones go.
    // Summed from the newest, the kept bytes never pass maxBytes, whatever the summaries say.
    std::size_t kept = 0;
    qint64 keptBytes = 0;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step, ++kept) {
        const qint64 bytes = ReadStep(imageFolder, *step, false).Bytes;
        if (kept > 0 && (qint64(kept) >= maxSteps || bytes > maxBytes - keptBytes))
            break;
        keptBytes = SaturatingSum(keptBytes, bytes);
    }
    return {steps.begin(), steps.end() - std::ptrdiff_t(kept)};
}

void Trim(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    for (int step : StepsBeyond(imageFolder, maxSteps, maxBytes))
        RemoveStep(imageFolder, step);
}

void RemoveAllSteps(const QString &imageFolder)
{
    for (int step : StepNumbers(imageFolder))
        RemoveStep(imageFolder, step);
}

TBounds ReadBounds(const QString &imageFolder)
{
    TBounds bounds;
    const QString path = FileSystem::Join(imageFolder, BoundsName);
    if (!QFileInfo::exists(path))
        return bounds;
    const TNameValueList values = TNameValueList::LoadFromFile(path);
    const auto read = [&](const QString &key, qint64 fallback, qint64 smallest, qint64 largest) {
        if (!values.Contains(key))
            return fallback;
        bool number = false;
        const qint64 value = values.Value(key).toLongLong(&number);
        if (!number || value < smallest || value > largest)
            throw TMorveltError(QStringLiteral("%1 in %2 must be a whole number from %3 to %4, not '%5'")
                                    .arg(key, QDir::toNativeSeparators(path)).arg(smallest).arg(largest).arg(values.Value(key)));
        return value;
    };
    bounds.Steps = int(read(QStringLiteral("steps"), bounds.Steps, 1, MaxBoundSteps));
    bounds.Bytes = read(QStringLiteral("bytes"), bounds.Bytes, 1, std::numeric_limits<qint64>::max());
    return bounds;
}

void WriteBounds(const QString &imageFolder, const TBounds &bounds)
{
    const QString folder = FileSystem::Join(imageFolder, QStringLiteral(".morvelt"));
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(folder)));
    FileSystem::WriteFileAtomically(FileSystem::Join(imageFolder, BoundsName),
                                    QStringLiteral("steps=%1\nbytes=%2\n").arg(bounds.Steps).arg(bounds.Bytes).toUtf8());
}

bool OperatorKeepsSteps()
{
    const QString settings = QStringLiteral("Morvelt.ini");
    if (!QFileInfo::exists(settings))
        return true;
    const TNameValueList values = TNameValueList::LoadFromFile(settings);
    const QString key = QStringLiteral("HistorySteps");
    return !values.Contains(key) || values.Value(key) != QLatin1String("0");
}

void KeepFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) == 0)
        return;
    const int linkError = errno;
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

TStepWriter::TStepWriter(const QString &imageFolder, int step, const QString &operation, const QString &description,
                         const TSelection &before, const QString &session)
    : Step(step), StepPath(StepFolder(imageFolder, step))
{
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

void TStepWriter::Append(const QString &line)
{
    Unsynced = true;
    if (!WriteAll(File, (line + QLatin1Char('\n')).toUtf8()))
        throw TMorveltError(QStringLiteral("could not write the history step %1: %2")
                                .arg(QDir::toNativeSeparators(StepPath), SystemError(errno)));
}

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
    syncFileSystems();
    Unsynced = false;
}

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
        KeepFile(FileSystem::Join(levelFolder, oldName), OldFile(index));
        kept = KeptContent(OldFile(index));
    }
    const std::lock_guard lock(Mutex);
    AppendSegment(index, level, oldName, kept, newName, written);
    return index;
}

int TStepWriter::EnterRemoval(int level, const QString &levelFolder, const QString &oldName)
{
    const TContent old = KeptContent(FileSystem::Join(levelFolder, oldName));
    const std::lock_guard lock(Mutex);
    const int index = NextIndex++;
    AppendSegment(index, level, oldName, old, {}, {});
    return index;
}

TContent TStepWriter::KeptContent(const QString &path) const
{
    const std::optional<TContent> content = TContent::OfFile(path);
    if (!content)
        throw TMorveltError(QStringLiteral("could not keep %1 in the history: it is no file").arg(QDir::toNativeSeparators(path)));
    return *content;
}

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
    ++Segments;
    Bytes += bytes;
}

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
    Append(QStringLiteral("void %1").arg(index));
    --Segments;
}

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

TStep CloseInterrupted(const QString &imageFolder, int number)
{
    TStep step = ReadStep(imageFolder, number);
    const QString manifest = FileSystem::Join(StepFolder(imageFolder, number), ManifestName);
    QFile file(manifest);
    // A line a kill cut short is ended first, so the marks stand on lines of their own.
    const bool cutShort = file.size() > 0 && file.open(QIODevice::ReadOnly) && file.seek(file.size() - 1) && file.read(1) != "\n";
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
