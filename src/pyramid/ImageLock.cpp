/*
 * Holds a named server lock for one image from a background thread with its own database
 * connection. The constructor starts that thread and blocks until it reports the lock taken or
 * refused. The thread then asks the server at intervals whether the lock is still its own and
 * records a loss, which CheckHeld turns into an exception on the caller's side. The destructor
 * asks the thread to stop and waits while it gives the lock back and closes the connection.
 */
#include "pyramid/ImageLock.h"

#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

namespace {

// Numbers the lock connections of this process, so that locks cloned from the same connection get
// distinct names; atomic because each keeper thread counts for itself.
std::atomic<int> LockConnectionCount{0};

// How often the keeper asks the server whether the lock is still its own.
constexpr auto KeeperInterval = std::chrono::milliseconds(500);

// Backslashes are doubled before quotes are escaped: a'b becomes a\'b, while the other order would
// double the backslash just added and let the quote end the literal.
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
    // Moves to the first row, so callers can read values at once; a result without rows leaves the
    // query invalid, which ReadHolder tests.
    query.next();
    return query;
}

// The description the holder of the image's lock left; it is written right after the lock is taken,
// so a refused process may have to wait a moment for it.
QString ReadHolder(QSqlDatabase &connection, int imageId)
{
    // Twenty tries 50 ms apart wait about a second in all. Matching ConnectionId against the
    // lock's present owner keeps a row left by an ended session from being taken for the holder.
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            QSqlQuery query = Run(connection, QStringLiteral("SELECT Holder FROM DetailedPictures_Editors WHERE "
                                                             "idDetailedPictureVisualization = %1 AND ConnectionId = IS_USED_LOCK(%2)")
                                                  .arg(imageId)
                                                  .arg(Quoted(TImageLock::LockName(imageId))));
            if (query.isValid())
                return query.value(0).toString();
        } catch (const TMorveltError &) {
            break; // no table of holders in this catalogue
        }
        QThread::msleep(50);
    }
    return QStringLiteral("an unknown editor");
}

} // namespace

QString UserAtHost()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        if (const passwd *entry = getpwuid(getuid()))
            user = QString::fromLocal8Bit(entry->pw_name);
    return user + QLatin1Char('@') + QSysInfo::machineHostName();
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
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable terminates the process, so the keeper is joined first.
    if (!Refusal.isEmpty()) {
        lock.unlock();
        Keeper.join();
        throw TMorveltError(Refusal);
    }
}

// Returns only after the keeper has finished with the server, so this can take as long as a
// statement it is in the middle of.
TImageLock::~TImageLock()
{
    {
        const std::lock_guard lock(Mutex);
        Stop = true;
    }
    Wake.notify_all();
    Keeper.join();
}

// Tells the keeper's last finding without asking the server, so a loss shows only after the
// keeper's next check. LostReason needs no mutex here because it is not written again once Lost is
// set.
void TImageLock::CheckHeld() const
{
    if (!Lost)
        return;
    throw TMorveltError(QStringLiteral("the lock of image %1 on the catalogue server was lost (%2); the change "
                                       "stopped here, and Undo puts back what it did")
                            .arg(ImageId)
                            .arg(LostReason));
}

// IS_USED_LOCK gives the owner's connection id, or NULL when the lock is free. Any owner counts, a
// TImageLock of this same process included.
bool TImageLock::HeldByAnother(QSqlDatabase connection, int imageId)
{
    TCatalogueQuery query(connection);
    query.Execute(QStringLiteral("SELECT IS_USED_LOCK(%1) IS NOT NULL AS used").arg(Quoted(LockName(imageId))));
    return query.Next() && query.IntField(QStringLiteral("used")) != 0;
}

// The keeper thread's whole life. The connection is cloned, used and closed here because a Qt
// database connection may only be used from the thread that created it.
void TImageLock::Hold(const QString &connectionName, const QString &holder)
{
    const QString name = connectionName + QStringLiteral("-lock-%1").arg(++LockConnectionCount);
    const QString lockName = Quoted(LockName(ImageId));
    {
        QSqlDatabase connection = QSqlDatabase::cloneDatabase(connectionName, name);
        QString refusal;
        try {
            OpenCatalogueConnection(connection);
            // The timeout of 0 makes GET_LOCK answer without waiting: 1 when taken, 0 when another
            // session has it, NULL on an error. Session is set before Answered, so the
            // constructor's caller can read it.
            QSqlQuery query = Run(connection, QStringLiteral("SELECT GET_LOCK(%1, 0) AS got, CONNECTION_ID() AS session").arg(lockName));
            Session = query.value(1).toLongLong();
            if (query.value(0).isNull())
                refusal = QStringLiteral("could not take the lock of image %1 on the catalogue server (Galera clusters "
                                         "have no GET_LOCK)").arg(ImageId);
            else if (query.value(0).toInt() != 1)
                refusal = QStringLiteral("image %1 is being changed by another editor: %2").arg(ImageId).arg(ReadHolder(connection, ImageId));
        } catch (const TMorveltError &error) {
            refusal = QStringLiteral("could not take the lock of image %1 on the catalogue server (Galera clusters "
                                     "have no GET_LOCK): %2").arg(ImageId).arg(error.message());
        }
        if (refusal.isEmpty()) {
            try {
                Run(connection, QStringLiteral("REPLACE INTO DetailedPictures_Editors (idDetailedPictureVisualization, ConnectionId, Holder) "
                                               "VALUES (%1, %2, %3)").arg(ImageId).arg(Session).arg(Quoted(holder.left(255))));
            } catch (const TMorveltError &) {
                // A catalogue without the table of holders still has the lock; refused editors read
                // "an unknown editor" then.
            }
        }
        {
            // An empty Refusal means success, so Answered is what tells the constructor that the
            // outcome is in.
            const std::lock_guard lock(Mutex);
            Refusal = refusal;
            Answered = true;
        }
        Wake.notify_all();

        if (refusal.isEmpty()) {
            std::unique_lock lock(Mutex);
            while (!Stop) {
                // A wake-up before the interval is over does no harm: it either finds Stop set or
                // asks the server early. Once Lost is set, the loop only waits for Stop.
                Wake.wait_for(lock, KeeperInterval);
                if (Stop || Lost)
                    continue;
                // The mutex is free during the query, so the destructor can set Stop meanwhile;
                // the loop condition sees it even though the notification found nobody waiting.
                lock.unlock();
                QString reason;
                try {
                    // When nobody holds the lock the comparison yields NULL, which toBool reads as
                    // false, so a freed lock counts as lost too.
                    QSqlQuery query = Run(connection, QStringLiteral("SELECT IS_USED_LOCK(%1) = CONNECTION_ID()").arg(lockName));
                    if (!query.value(0).toBool())
                        reason = QStringLiteral("another session holds it now");
                } catch (const TMorveltError &error) {
                    reason = error.message();
                }
                lock.lock();
                if (!reason.isEmpty()) {
                    // The reason is written before the flag, since CheckHeld reads it as soon as
                    // it sees Lost.
                    LostReason = reason;
                    Lost = true;
                }
            }
            lock.unlock();
            // The row goes while the lock is still held, and only the row of this session, so a
            // later holder's entry is not touched. After a loss there is nothing of its own to
            // release.
            if (!Lost) {
                try {
                    Run(connection, QStringLiteral("DELETE FROM DetailedPictures_Editors WHERE idDetailedPictureVisualization = %1 AND ConnectionId = %2")
                                        .arg(ImageId).arg(Session));
                } catch (const TMorveltError &) {
                }
                try {
                    Run(connection, QStringLiteral("SELECT RELEASE_LOCK(%1)").arg(lockName));
                } catch (const TMorveltError &) {
                    // The session ends below, which frees the lock as well.
                }
            }
        }
        connection.close();
    }
    // Qt wants no QSqlDatabase or query object of a connection alive when it is removed, hence the
    // block that ends above.
    QSqlDatabase::removeDatabase(name);
}
