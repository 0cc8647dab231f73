#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QSqlDatabase;

// The image's lock on the catalogue server: GET_LOCK on a connection of its own, held from a thread of
// its own that keeps the session alive (an idle session is closed after wait_timeout, which would free
// the lock) and notices when it is gone. The server frees the lock when the session ends, so a killed
// process never leaves an image locked. Who holds the lock is kept in DetailedPictures_Editors, where a
// second process that is refused reads it for its message.
class TImageLock {
public:
    // Takes the lock of image imageId at once, on a clone of the catalogue connection named
    // connectionName; holder says who and what ("user@host, Move since 16:02:11"). Fails with
    // "image <id> is being changed by another editor: <holder>" when another session holds it, or with
    // the server's error.
    TImageLock(const QString &connectionName, int imageId, const QString &holder);
    ~TImageLock();
    TImageLock(const TImageLock &) = delete;
    TImageLock &operator=(const TImageLock &) = delete;

    // The lock's name on the server: one spelling for every program, as the server tells spellings apart.
    static QString LockName(int imageId);
    // The server's id of the lock's session.
    qint64 SessionId() const { return Session; }
    // Fails with a message saying the change stops when the lock's session is known to be gone.
    void CheckHeld() const;
    // Whether another session holds the lock of the image now (without taking it).
    static bool HeldByAnother(QSqlDatabase connection, int imageId);

private:
    void Hold(const QString &connectionName, const QString &holder);

    const int ImageId;
    qint64 Session = 0;
    std::thread Keeper;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stop = false;
    // Set once by the keeper: why the lock is gone; empty while it is held.
    std::atomic<bool> Lost{false};
    QString LostReason;
    // The outcome of taking the lock, for the constructor: empty when it was taken.
    QString Refusal;
    bool Answered = false;
};

// "<user>@<host>" of this process, as the lock holder and the history name it; without control
// characters.
QString UserAtHost();
