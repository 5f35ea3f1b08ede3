#pragma once

// The sessions of logged-in users, known by the digest of their token only.
// A session ends when its connection logs in again, and expires when unused
// for longer than the idle limit. Safe to use from several threads.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace server {

class SessionStore
{
public:
    // A session unused for this long cannot be resumed.
    void SetIdleLimit(qint64 seconds) { FIdleLimit = seconds; }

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

private:
    struct Session
    {
        int userId;
        QDateTime lastUsed;
    };
    bool Expired(const Session& s, const QDateTime& now) const;

    std::mutex FLock;
    QHash<QByteArray, Session> FSessions;
    qint64 FIdleLimit = 12 * 3600;
};

} // namespace server
