#pragma once

#include <QString>
#include <exception>

// The one error type of the system: a failure carrying the message the operator reads.
class TMorveltError : public std::exception {
public:
    explicit TMorveltError(QString message) : Message(std::move(message)), Utf8(Message.toUtf8()) {}

    const QString &message() const noexcept { return Message; }
    const char *what() const noexcept override { return Utf8.constData(); }

private:
    QString Message;
    QByteArray Utf8;
};
