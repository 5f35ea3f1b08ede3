#pragma once

// The sessions of logged-in users, known by the digest of their token only
// and kept in the database with the time of their last use, so a client
// resumes its session after a restart of the server as after a dropped
// connection. A session ends when its connection logs in again, and expires
// when unused for longer than the idle limit. Safe to use from several threads.

#include "DatabasePool.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace server {

class SessionStore
{
public:
    explicit SessionStore(DatabasePool& pool) : FPool(pool) {}

    // A session unused for this long cannot be resumed.
    void SetIdleLimit(qint64 seconds) { FIdleLimit = seconds; }
    // Forgets the sessions the database holds that have been unused past the
    // limit, so a later start with a longer limit cannot bring them back.
    void PurgeExpired();

    struct Issued
    {
        QString token;
        QByteArray digest;
    };
    // Opens a session for a user; forgets sessions that have expired.
    Issued Open(int userId);
    // The user of a live session, marking it used; nullopt when unknown or expired.
    std::optional<int> Use(const QByteArray& digest);
    void End(const QByteArray& digest);

    // The last use is written back at most this often (seconds), not at every call.
    static constexpr qint64 StoreEvery = 60;

private:
    struct Session
    {
        int userId;
        qint64 lastUsed; // seconds since the epoch
        qint64 stored;   // the last use the database holds
    };
    bool Expired(qint64 lastUsed, qint64 now) const { return now - lastUsed > FIdleLimit; }
    std::optional<Session> Load(Database& db, const QByteArray& digest);
    void Delete(Database& db, const QByteArray& digest);
    // Inside the caller's transaction, holding FLock.
    void Purge(Database& db, qint64 now);

    DatabasePool& FPool;
    std::mutex FLock;
    QHash<QByteArray, Session> FSessions; // what has been used since the start
    qint64 FIdleLimit = 12 * 3600;
};

} // namespace server
