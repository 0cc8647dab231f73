#include "TestChecks.h"

#include "platform/MorveltError.h"

#include <csignal>

#include <sys/resource.h>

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
