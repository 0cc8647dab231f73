/*
 * Converts the values of a step between memory and the words of its manifest and summary. Parsing
 * is strict: a word that does not read gives no value, and the manifest reader then treats the
 * whole line as unread. The functions share no state. SelectionText and ParseSelection are a pair,
 * except that the first writes no key and the second expects one in front.
 */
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
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace ImageHistory {

QString SelectionText(const TSelection &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(s.Level).arg(s.X1).arg(s.Y1).arg(s.X2).arg(s.Y2);
}

bool WriteAll(int file, const QByteArray &bytes)
{
    if (const int error = FileSystem::WriteAll(file, bytes.constData(), bytes.size())) {
        errno = error;
        return false;
    }
    return true;
}

std::optional<qint64> Count(const QString &word, qint64 largest)
{
    // Without this an empty word would skip the loop and read as 0.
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

// The key is skipped unchecked: "after 3 10 20 14 25" gives level 3 and the corners 10,20 and
// 14,25. A doubled space makes an empty seventh word and is refused.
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

// The limit is tested by subtraction, since a + b itself could overflow; b must not be negative.
// Two counts of 2^62 would make 2^63, one too many, and give 2^63 - 1.
qint64 SaturatingSum(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// Once this file exists, ReadStep without entries takes its values over the manifest's and reports
// the step as closed, so it must not be written for a step still open.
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
} // namespace ImageHistory
