#include "change/ImageLock.h"

#include "platform/ControlCharacters.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

std::atomic<int> LockConnectionCount{0};

// How often the keeper asks the server whether the lock is still its own when no change asks.
constexpr auto KeeperInterval = std::chrono::milliseconds(500);

qint64 SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A name no other session will ever use: 128 random bits.
QString NewSessionToken()
{
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    return QStringLiteral("morvelt.session.%1%2").arg(bits[0], 16, 16, QLatin1Char('0')).arg(bits[1], 16, 16, QLatin1Char('0'));
}

QString Quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// One statement on the lock's own connection; fails with the server's text.
QSqlQuery Run(QSqlDatabase &connection, const QString &sql)
{
    QSqlQuery query(connection);
    if (!query.exec(sql))
        throw TMorveltError(query.lastError().text());
    query.next();
    return query;
}

// The description the holder of the image's lock left; it is written right after the lock is taken,
// so a refused process may have to wait a moment for it. None when the lock is free again by then: its
// holder finished meanwhile.
std::optional<QString> ReadHolder(QSqlDatabase &connection, int imageId)
{
    const QString lockName = Quoted(TImageLock::LockName(imageId));
    for (int attempt = 0; attempt < 40; ++attempt) {
        try {
            QSqlQuery query = Run(connection, QStringLiteral("SELECT IS_USED_LOCK(%1) AS session, (SELECT Holder FROM "
                                                             "DetailedPictures_Editors WHERE idDetailedPictureVisualization = %2 "
                                                             "AND ConnectionId = IS_USED_LOCK(%1)) AS holder")
                                                  .arg(lockName)
                                                  .arg(imageId));
            if (query.value(0).isNull())
                return std::nullopt;
            if (!query.value(1).isNull())
                return query.value(1).toString();
        } catch (const TMorveltError &) {
            break; // no table of holders in this catalogue
        }
        QThread::msleep(50);
    }
    return QStringLiteral("an unknown editor");
}

// Frees the named locks of the connection's session; the session's end frees them as well, so a
// failure here loses nothing.
void Release(QSqlDatabase &connection, std::initializer_list<QString> quotedNames)
{
    for (const QString &name : quotedNames) {
        try {
            Run(connection, QStringLiteral("SELECT RELEASE_LOCK(%1)").arg(name));
        } catch (const TMorveltError &) {
        }
    }
}

} // namespace

QString UserAtHost()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        if (const passwd *entry = getpwuid(getuid()))
            user = QString::fromLocal8Bit(entry->pw_name);
    // Both come from outside (the environment, the system): a newline in them would start a line of
    // its own in the history's manifest and the lock's holder row.
    return WithoutControlCharacters(user + QLatin1Char('@') + QSysInfo::machineHostName());
}

QString TImageLock::LockName(int imageId)
{
    return QStringLiteral("morvelt.image.%1").arg(imageId);
}

TImageLock::TImageLock(const QString &connectionName, int imageId, const QString &holder) : ImageId(imageId)
{
    Keeper = std::thread([this, connectionName, holder] { Hold(connectionName, holder); });
    std::unique_lock lock(Mutex);
    Wake.wait(lock, [this] { return Answered; });
    if (!Refusal.isEmpty()) {
        lock.unlock();
        Keeper.join();
        throw TMorveltError(Refusal);
    }
}

TImageLock::~TImageLock()
{
    {
        const std::lock_guard lock(Mutex);
        Stop = true;
    }
    Wake.notify_all();
    Keeper.join();
}

void TImageLock::CheckHeld() const
{
    if (!Lost)
        return;
    throw TMorveltError(QStringLiteral("the lock of image %1 on the catalogue server was lost (%2); the change "
                                       "stopped here, and Undo puts back what it did")
                            .arg(ImageId)
                            .arg(LostReason));
}

void TImageLock::Confirm()
{
    if (!Lost && SteadyNow() - ConfirmedSentAt.load() < std::chrono::nanoseconds(ConfirmationWindow).count())
        return;
    {
        std::unique_lock lock(Mutex);
        const quint64 ticket = ++ConfirmationsAsked;
        Wake.notify_all();
        Confirmed.wait(lock, [&] { return ConfirmationsAnswered >= ticket || Lost; });
    }
    CheckHeld();
}

bool TImageLock::SessionAlive(QSqlDatabase connection, const QString &token)
{
    TCatalogueQuery query(connection);
    query.Execute(QStringLiteral("SELECT IS_USED_LOCK(%1) IS NOT NULL AS used").arg(Quoted(token)));
    return query.Next() && query.IntField(QStringLiteral("used")) != 0;
}

QString TImageLock::AskServer(QSqlDatabase &connection, const QString &lockName)
{
    try {
        QSqlQuery query = Run(connection, QStringLiteral("SELECT IS_USED_LOCK(%1) = CONNECTION_ID()").arg(lockName));
        return query.value(0).toBool() ? QString() : QStringLiteral("another session holds it now");
    } catch (const TMorveltError &error) {
        return error.message();
    }
}

void TImageLock::Hold(const QString &connectionName, const QString &holder)
{
    const QString name = connectionName + QStringLiteral("-lock-%1").arg(++LockConnectionCount);
    const QString lockName = Quoted(LockName(ImageId));
    {
        QSqlDatabase connection = QSqlDatabase::cloneDatabase(connectionName, name);
        QString refusal;
        bool connected = false;
        qint64 takenAt = 0;
        try {
            OpenCatalogueConnection(connection);
            connected = true;
            // A holder that finishes while its description is read has freed the lock: it is asked for again.
            // After the first refusal the server is given a moment: a holder killed a moment ago holds the
            // lock until the server has noticed that its session ended, which a loaded server does late.
            for (int attempt = 0;; ++attempt) {
                takenAt = SteadyNow();
                QSqlQuery query = Run(connection, QStringLiteral("SELECT GET_LOCK(%1, %2) AS got, CONNECTION_ID() AS session")
                                                      .arg(lockName)
                                                      .arg(attempt == 1 ? 1 : 0));
                Session = query.value(1).toLongLong();
                if (query.value(0).isNull()) {
                    refusal = QStringLiteral("could not take the lock of image %1 on the catalogue server (Galera clusters "
                                             "have no GET_LOCK)").arg(ImageId);
                    break;
                }
                if (query.value(0).toInt() == 1)
                    break;
                if (attempt == 0)
                    continue;
                const std::optional<QString> holder = ReadHolder(connection, ImageId);
                if (holder || attempt == 3) {
                    refusal = QStringLiteral("image %1 is being changed by another editor: %2")
                                  .arg(ImageId)
                                  .arg(holder.value_or(QStringLiteral("an unknown editor")));
                    break;
                }
            }
        } catch (const TMorveltError &error) {
            refusal = connected ? QStringLiteral("could not take the lock of image %1 on the catalogue server (Galera "
                                                 "clusters have no GET_LOCK): %2").arg(ImageId).arg(error.message())
                                : QStringLiteral("could not take the lock of image %1 on the catalogue server: %2")
                                      .arg(ImageId).arg(error.message());
        }
        if (refusal.isEmpty()) {
            // The session's own lock, and the holder's description: a bound value, never SQL text, as it
            // holds the user's name from the environment. Without the row a refused editor could not
            // say who holds the image, so the lock is not kept without it.
            Token = NewSessionToken();
            QSqlQuery replace(connection);
            replace.prepare(QStringLiteral("REPLACE INTO DetailedPictures_Editors (idDetailedPictureVisualization, ConnectionId, Holder) "
                                           "VALUES (?, ?, ?)"));
            replace.addBindValue(ImageId);
            replace.addBindValue(Session);
            replace.addBindValue(holder.left(255));
            try {
                if (Run(connection, QStringLiteral("SELECT GET_LOCK(%1, 0)").arg(Quoted(Token))).value(0).toInt() != 1)
                    throw TMorveltError(QStringLiteral("the session's own lock was refused"));
                if (!replace.exec())
                    throw TMorveltError(replace.lastError().text());
            } catch (const TMorveltError &error) {
                refusal = QStringLiteral("could not note who holds the lock of image %1 on the catalogue server (the "
                                         "catalogue needs the tables of sql/schema.sql): %2")
                              .arg(ImageId)
                              .arg(error.message());
                Release(connection, {lockName, Quoted(Token)});
            }
        }
        {
            const std::lock_guard lock(Mutex);
            Refusal = refusal;
            // The first confirmation is the taking of the lock itself.
            if (refusal.isEmpty())
                ConfirmedSentAt = takenAt;
            Answered = true;
        }
        Wake.notify_all();

        if (refusal.isEmpty()) {
            std::unique_lock lock(Mutex);
            while (!Stop) {
                Wake.wait_for(lock, KeeperInterval, [this] { return Stop || ConfirmationsAsked > ConfirmationsAnswered; });
                if (Stop)
                    continue;
                const quint64 asked = ConfirmationsAsked;
                const qint64 sent = SteadyNow();
                lock.unlock();
                const QString reason = Lost ? QString() : AskServer(connection, lockName);
                lock.lock();
                if (!reason.isEmpty()) {
                    LostReason = reason;
                    Lost = true;
                } else if (!Lost) {
                    ConfirmedSentAt = sent;
                }
                ConfirmationsAnswered = asked;
                Confirmed.notify_all();
            }
            lock.unlock();
            if (!Lost) {
                try {
                    Run(connection, QStringLiteral("DELETE FROM DetailedPictures_Editors WHERE idDetailedPictureVisualization = %1 AND ConnectionId = %2")
                                        .arg(ImageId).arg(Session));
                } catch (const TMorveltError &) {
                }
                Release(connection, {lockName, Quoted(Token)});
            }
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
}
