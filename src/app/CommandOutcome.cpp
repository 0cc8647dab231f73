/*
 * Turns the counts and flags of a finished command into one English line, built up from CountText
 * through SegmentCount, with a stopped run worded apart from a completed one.
 */
#include "app/CommandOutcome.h"

#include <QLocale>

QString CountText(qint64 n)
{
    // The locale is fixed to English, so the separators do not follow the machine's settings.
    return QLocale(QLocale::English).toString(n);
}

QString SegmentCount(qint64 n)
{
    return CountText(n) + (n == 1 ? QStringLiteral(" segment") : QStringLiteral(" segments"));
}

QString WrittenOutcome(const QString &command, const TCellsWritten &written, qint64 elapsedMs)
{
    if (written.Stopped)
        return QStringLiteral("%1 stopped: %2 of %3 written").arg(command, CountText(written.Written), SegmentCount(written.Planned));
    // Under 100 ms a second decimal is kept: 40 ms reads 0.04 s where one decimal would give 0.0,
    // while 840 ms reads 0.8 s.
    return QStringLiteral("%1: %2 written in %3 s")
        .arg(command, SegmentCount(written.Written),
             QLocale(QLocale::English).toString(elapsedMs / 1000.0, 'f', elapsedMs < 100 ? 2 : 1));
}

QString EmptiedOutcome(const TEmptied &emptied)
{
    if (emptied.Stopped)
        return QStringLiteral("Empty stopped: %1 of %2 deleted").arg(CountText(emptied.Deleted), SegmentCount(emptied.Found));
    const QString levels = emptied.FromLevel == emptied.ToLevel
                               ? QStringLiteral("level %1").arg(emptied.FromLevel)
                               : QStringLiteral("levels %1–%2").arg(emptied.FromLevel).arg(emptied.ToLevel);
    return QStringLiteral("Empty: %1 deleted on %2").arg(SegmentCount(emptied.Deleted), levels);
}
