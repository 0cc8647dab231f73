#pragma once

#include <QString>

#include <atomic>
#include <chrono>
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
//
// The server may end the session at any moment (KILL, a proxy, a failover, wait_timeout), and a paused
// process learns of it only when it asks; so a change writes only while a confirmation of the lock,
// sent at most ConfirmationWindow ago, said the lock was its own (Confirm). The session also holds a
// second lock named by a random token, which the history records with each step: whether that lock is
// still used tells another process whether the step's maker is still at work.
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

    // How long a confirmation lets the change write, counted from when it was sent.
    static constexpr std::chrono::milliseconds ConfirmationWindow{20};

    // The lock's name on the server: one spelling for every program, as the server tells spellings apart.
    static QString LockName(int imageId);
    // The name of this session's own lock, which lives exactly as long as the session.
    QString SessionToken() const { return Token; }
    // Whether the session that holds the lock named token still lives, asked on connection.
    static bool SessionAlive(QSqlDatabase connection, const QString &token);
    // Fails with a message saying the change stops when the lock's session is known to be gone.
    void CheckHeld() const;
    // Returns when the server confirmed, within the last ConfirmationWindow, that the lock is this
    // session's (asking it when no such confirmation is at hand); fails as CheckHeld does otherwise.
    void Confirm();

private:
    void Hold(const QString &connectionName, const QString &holder);
    // Asks the server whether the lock is still the session's; empty when it is, else why not.
    QString AskServer(QSqlDatabase &connection, const QString &lockName);

    const int ImageId;
    qint64 Session = 0;
    QString Token;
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
    // Confirmations asked of the keeper and answered by it, and when the last good one was sent
    // (steady clock, nanoseconds).
    quint64 ConfirmationsAsked = 0;
    quint64 ConfirmationsAnswered = 0;
    std::condition_variable Confirmed;
    std::atomic<qint64> ConfirmedSentAt{0};
};

// "<user>@<host>" of this process, as the lock holder and the history name it; without control
// characters.
QString UserAtHost();
