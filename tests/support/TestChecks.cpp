/*
 * Runs actions and drawings for tests and reports the outcome as text, where an empty string means
 * that nothing went wrong. The file-size variant wraps the plain error catcher in a changed
 * process limit, and the cell check compares mean colours of a drawn cell and its file.
 */
#include "TestChecks.h"

#include "SegmentPictures.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageLevel.h"
#include "view/ImageView.h"

#include <QPainter>

#include <algorithm>
#include <utility>

#include <csignal>

#include <sys/resource.h>

// Catches TMorveltError alone; another exception passes through to the caller.
QString ErrorMessageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TMorveltError &error) {
        return error.message();
    }
    return {};
}

QString ErrorMessageUnderFileSizeLimit(qint64 limitBytes, const std::function<void()> &action)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return QStringLiteral("getrlimit failed");
    const rlimit saved = limit;
    // Lowers only the soft limit: an unprivileged process may raise that again up to the hard
    // limit, but could not restore a lowered hard limit.
    limit.rlim_cur = rlim_t(limitBytes);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return QStringLiteral("setrlimit failed");
    const QString message = ErrorMessageOf(action);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    return message;
}

bool NearColour(QRgb actual, QColor expected, int tolerance)
{
    return std::abs(qRed(actual) - expected.red()) <= tolerance && std::abs(qGreen(actual) - expected.green()) <= tolerance
           && std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

QString WrittenCellFault(TImageLevel &level, int x, int y, const QString &file)
{
    // Looked at before the drawing, so the slot is seen as the operation left it.
    if (level.Segment(x, y))
        return QStringLiteral("the slot of (%1; %2) holds an object").arg(x).arg(y);
    // Draws at most 256 pixels each way. With a CellSize of 512, that is the cell's top-left
    // quarter, and the file's mean is then taken over 256/512, half its width and height. A cell
    // of 64 is drawn and compared whole.
    const int side = int(std::min<qint64>(level.CellSize(), 256));
    QImage drawn(side, side, QImage::Format_RGB32);
    // Parts the view leaves undrawn stay black and pull the mean away from the file's.
    drawn.fill(Qt::black);
    // Drawn without the selection's tint.
    const int selX1 = std::exchange(level.SelX1, -1);
    QPainter painter(&drawn);
    TImageView(level.Image).DrawSettled(level, painter, x * level.CellSize(), y * level.CellSize(), side, side);
    painter.end();
    level.SelX1 = selX1;
    const QImage expected = ReadPicture(file);
    const QColor shown = MeanColour(drawn, drawn.rect());
    const QColor stored = MeanColour(expected, QRect(0, 0, expected.width() * side / int(level.CellSize()),
                                                     expected.height() * side / int(level.CellSize())));
    if (!Near(shown, stored, 8))
        return QStringLiteral("(%1; %2) is drawn %3, its file holds %4").arg(x).arg(y).arg(shown.name(), stored.name());
    return {};
}
