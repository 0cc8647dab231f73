#pragma once

// The words the history's files share, for the files that read and write them.

#include "change/ChangeFiles.h"
#include "change/ImageHistory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ImageHistory {

inline const QString ManifestName = QStringLiteral("manifest");
inline const QString SummaryName = QStringLiteral("summary");
// The manifest's version: 2 adds the size and content hash of each entry's files, 3 the renames of Move.
constexpr int ManifestVersion = 3;
// The largest count a manifest or summary holds.
constexpr qint64 LargestCount = qint64(1) << 62;

using ChangeFiles::SystemError;
QString SelectionText(const TSelection &s);
// Writes all of bytes to a descriptor; false with errno set when the system refuses.
bool WriteAll(int file, const QByteArray &bytes);
// A count of plain decimal digits from 0 to largest; none for any other word.
std::optional<qint64> Count(const QString &word, qint64 largest);
// A selection: "<key> level x1 y1 x2 y2", any integers (Undo and Redo take only one that fits its level).
std::optional<TSelection> ParseSelection(const QStringList &words);
qint64 SaturatingSum(qint64 a, qint64 b);
// The totals of a closed step, so that listing the history reads no entries.
void WriteSummary(const QString &stepFolder, const TStep &step);

} // namespace ImageHistory
