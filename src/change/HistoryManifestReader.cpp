// Reading a step's manifest: every line checked, nothing trusted.

#include "change/HistoryFormat.h"

#include "change/ImageLock.h"
#include "platform/ControlCharacters.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
#include "platform/NetworkShare.h"
#include "pyramid/TileStore.h"

#include <QBuffer>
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

// The levels a catalogue can have.
constexpr qint64 LastLevel = 30;
// A count, or 0 for text that is none (the totals of a summary are only shown and compared).
qint64 CountOrZero(const QString &text)
{
    return Count(text, LargestCount).value_or(0);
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

// "R index level old new size inode modified" (version 3): a file renamed from old to new.
bool ParseRenameEntry(const QStringList &words, TEntry &entry)
{
    if (words.size() != 8)
        return false;
    const std::optional<qint64> index = Count(words[1], std::numeric_limits<int>::max());
    const std::optional<qint64> level = Count(words[2], LastLevel);
    const std::optional<qint64> size = Count(words[5], LargestCount);
    const std::optional<qint64> inode = Count(words[6], LargestCount);
    const std::optional<qint64> modified = Count(words[7], LargestCount);
    if (!index || !level || !size || !inode || !modified || words[3].isEmpty() || words[4].isEmpty() || words[3] == QLatin1String("-") ||
        words[4] == QLatin1String("-"))
        return false;
    entry.Kind = TEntry::Rename;
    entry.Index = int(*index);
    entry.Level = int(*level);
    entry.OldName = words[3];
    entry.NewName = words[4];
    entry.Old.Size = *size;
    entry.Moved = {quint64(*inode), *modified};
    return true;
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
    } else if (key == QLatin1String("R") && version >= 3) {
        TEntry entry;
        if (!ParseRenameEntry(words, entry))
            return false;
        ++step.Segments;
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
        std::erase_if(step.Entries, [&](const TEntry &entry) {
            return (entry.Kind == TEntry::Segment || entry.Kind == TEntry::Rename) && entry.Index == *index;
        });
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
} // namespace

TStep ReadStep(const QString &imageFolder, int number, bool withEntries)
{
    TStep step;
    step.Number = number;
    const QString folder = StepFolder(imageFolder, number);
    const QString summary = FileSystem::Join(folder, SummaryName);
    const bool summed = !withEntries && QFileInfo::exists(summary);
    QFile file(FileSystem::Join(folder, ManifestName));
    if (!file.open(QIODevice::ReadOnly))
        throw TMorveltError(QStringLiteral("could not read the history step %1: %2")
                                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    // On a network share, read past the client's caches: a size cached before the step grew would end
    // the manifest early, as a kill does, and lose its last entries.
    QBuffer fresh;
    if (NetworkShare::KindOf(folder) != NetworkShare::TKind::Local) {
        fresh.setData(NetworkShare::ReadFresh(file.fileName()));
        fresh.open(QIODevice::ReadOnly);
    }
    QIODevice &manifest = fresh.isOpen() ? static_cast<QIODevice &>(fresh) : file;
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
        if (summed && (line.startsWith(QLatin1String("S ")) || line.startsWith(QLatin1String("R ")) || line.startsWith(QLatin1String("L"))))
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
} // namespace ImageHistory
