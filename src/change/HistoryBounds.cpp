// The bounds of the image's history and the trim that keeps to them.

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

const QString BoundsName = QStringLiteral(".morvelt/history-bounds");
constexpr qint64 MaxBoundSteps = 1000000;
} // namespace

// Returns the step numbers to drop, oldest first, and removes nothing itself. With maxSteps 3,
// maxBytes 100 and sizes 10, 50, 30, 40 from oldest to newest, 40 and 30 are kept; 50 exceeds the
// remaining 30, so the walk stops and the first two steps are returned, even though the 10 would
// still fit. What stays is thus an unbroken run of the newest steps.
std::vector<int> StepsBeyond(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    const std::vector<int> steps = StepNumbers(imageFolder);
    // The newest steps stay as long as they keep to both bounds (the newest always); the older ones go.
    // Summed from the newest, the kept bytes never pass maxBytes, whatever the summaries say.
    std::size_t kept = 0;
    qint64 keptBytes = 0;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step, ++kept) {
        const qint64 bytes = ReadStep(imageFolder, *step, false).Bytes;
        // Comparing with the remainder avoids a sum that could overflow. A newest step larger than
        // maxBytes makes the remainder negative, so the step before it goes.
        if (kept > 0 && (qint64(kept) >= maxSteps || bytes > maxBytes - keptBytes))
            break;
        keptBytes = SaturatingSum(keptBytes, bytes);
    }
    return {steps.begin(), steps.end() - std::ptrdiff_t(kept)};
}

void Trim(const QString &imageFolder, int maxSteps, qint64 maxBytes)
{
    // The list is complete before the first removal, and the oldest go first: if a removal throws,
    // the steps left still have no gap.
    for (int step : StepsBeyond(imageFolder, maxSteps, maxBytes))
        RemoveStep(imageFolder, step);
}

// A missing file or key leaves the default of TBounds; a value that is present but invalid throws
// instead of falling back.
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
        // Text that is no number or overflows qint64 clears the flag, so it is refused, not
        // clamped.
        if (!number || value < smallest || value > largest)
            throw TMorveltError(QStringLiteral("%1 in %2 must be a whole number from %3 to %4, not '%5'")
                                    .arg(key, QDir::toNativeSeparators(path)).arg(smallest).arg(largest).arg(values.Value(key)));
        return value;
    };
    // The upper limit of MaxBoundSteps also keeps the cast to int lossless.
    bounds.Steps = int(read(QStringLiteral("steps"), bounds.Steps, 1, MaxBoundSteps));
    bounds.Bytes = read(QStringLiteral("bytes"), bounds.Bytes, 1, std::numeric_limits<qint64>::max());
    return bounds;
}

// Values are written unchecked: steps=0 would be stored here and make the next ReadBounds throw.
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
    // A relative name, so the process's current directory decides which file is read.
    const QString settings = QStringLiteral("Morvelt.ini");
    if (!QFileInfo::exists(settings))
        return true;
    const TNameValueList values = TNameValueList::LoadFromFile(settings);
    const QString key = QStringLiteral("HistorySteps");
    // Just the exact text 0 turns keeping off; a missing key or another value such as 00 leaves it
    // on.
    return !values.Contains(key) || values.Value(key) != QLatin1String("0");
}
} // namespace ImageHistory
