/*
 * Keeps sessions in an in-memory hash keyed by token digest and backed by the sessoes table, so a
 * session survives a restart. Open writes a row and caches it; Use looks in the cache first, loads
 * from the table a session not seen since start, drops one found expired, and writes its last use
 * back at most every StoreEvery seconds. Purge clears expired sessions from both the cache and the
 * table, inside the caller's transaction. Each public method here does its cache and database work
 * under FLock.
 */
#include "SessionStore.h"

#include "Passwords.h"

#include <QDateTime>

namespace server {

namespace {

qint64 Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

std::optional<SessionStore::Session> SessionStore::Load(Database& db, const QByteArray& digest)
{
    Statement st(db, "SELECT usuario_id, ultimo_uso FROM sessoes WHERE digest = ?1");
    st.Bind(1, QString::fromLatin1(digest));
    if (!st.Step())
        return std::nullopt;
    // Both lastUsed and stored come from ultimo_uso, since that is the last use the table holds
    // for this session.
    return Session{static_cast<int>(st.Int(0)), st.Int(1), st.Int(1)};
}

void SessionStore::Delete(Database& db, const QByteArray& digest)
{
    Transaction tx(db);
    Statement st(db, "DELETE FROM sessoes WHERE digest = ?1");
    st.Bind(1, QString::fromLatin1(digest));
    st.Exec();
    tx.Commit();
}

void SessionStore::Purge(Database& db, qint64 now)
{
    // The cache is cleared by the same test as the table, so an expired session cannot be served
    // from memory after its row is gone.
    for (auto s = FSessions.begin(); s != FSessions.end();)
        s = Expired(s->lastUsed, now) ? FSessions.erase(s) : std::next(s);
    Statement purge(db, "DELETE FROM sessoes WHERE ultimo_uso < ?1");
    // Example: with a limit of 43200 and now 100000, rows last used before 56800 go, matching
    // Expired, which holds when now - lastUsed > limit.
    purge.Bind(1, now - FIdleLimit);
    purge.Exec();
}

void SessionStore::PurgeExpired()
{
    auto db = FPool.Acquire();
    const std::lock_guard lock(FLock);
    Transaction tx(*db);
    Purge(*db, Now());
    tx.Commit();
}

SessionStore::Issued SessionStore::Open(int userId)
{
    const QString token = NewToken();
    const QByteArray digest = TokenDigest(token);
    const qint64 now = Now();
    auto db = FPool.Acquire();
    const std::lock_guard lock(FLock);
    Transaction tx(*db);
    Purge(*db, now);
    Statement ins(*db, "INSERT INTO sessoes(digest, usuario_id, ultimo_uso) VALUES(?1, ?2, ?3)");
    ins.Bind(1, QString::fromLatin1(digest)).Bind(2, qint64(userId)).Bind(3, now);
    ins.Exec();
    tx.Commit();
    // The cache is filled only after the commit, so a failed insert leaves no session in memory
    // that the table lacks.
    FSessions.insert(digest, Session{userId, now, now});
    return Issued{token, digest};
}

std::optional<int> SessionStore::Use(const QByteArray& digest)
{
    const qint64 now = Now();
    const std::lock_guard lock(FLock);
    auto s = FSessions.find(digest);
    if (s == FSessions.end()) {
        // Not used since the start: perhaps a session of before a restart.
        auto db = FPool.Acquire();
        const auto stored = Load(*db, digest);
        if (!stored)
            return std::nullopt;
        // A session found only in the table joins the cache, so later calls skip the lookup.
        s = FSessions.insert(digest, *stored);
    }
    if (Expired(s->lastUsed, now)) {
        FSessions.erase(s);
        auto db = FPool.Acquire();
        Delete(*db, digest);
        return std::nullopt;
    }
    s->lastUsed = now;
    // Example: stored 1000, used at 1059, nothing is written; at 1060 the row is updated. The
    // table may lag up to 59 seconds, so after a restart the session can seem idle that much
    // longer.
    if (now - s->stored >= StoreEvery) {
        auto db = FPool.Acquire();
        Transaction tx(*db);
        Statement up(*db, "UPDATE sessoes SET ultimo_uso = ?1 WHERE digest = ?2");
        up.Bind(1, now).Bind(2, QString::fromLatin1(digest));
        up.Exec();
        tx.Commit();
        s->stored = now;
    }
    return s->userId;
}

void SessionStore::End(const QByteArray& digest)
{
    auto db = FPool.Acquire();
    const std::lock_guard lock(FLock);
    FSessions.remove(digest);
    Delete(*db, digest);
}

} // namespace server
