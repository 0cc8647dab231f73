#include "TestChecks.h"

#include "platform/MorveltError.h"

QString ErrorMessageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TMorveltError &error) {
        return error.message();
    }
    return {};
}

bool NearColour(QRgb actual, QColor expected, int tolerance)
{
    return std::abs(qRed(actual) - expected.red()) <= tolerance && std::abs(qGreen(actual) - expected.green()) <= tolerance
           && std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}
