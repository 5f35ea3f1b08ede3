#include "SessionStore.h"

#include "Passwords.h"

namespace server {

bool SessionStore::Expired(const Session& s, const QDateTime& now) const
{
    return s.lastUsed.secsTo(now) > FIdleLimit;
}

SessionStore::Issued SessionStore::Open(int userId)
{
    const QString token = NewToken();
    const QByteArray digest = TokenDigest(token);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::lock_guard lock(FLock);
    for (auto s = FSessions.begin(); s != FSessions.end();)
        s = Expired(*s, now) ? FSessions.erase(s) : std::next(s);
    FSessions.insert(digest, Session{userId, now});
    return Issued{token, digest};
}

std::optional<int> SessionStore::Use(const QByteArray& digest)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::lock_guard lock(FLock);
    const auto s = FSessions.find(digest);
    if (s == FSessions.end())
        return std::nullopt;
    if (Expired(*s, now)) {
        FSessions.erase(s);
        return std::nullopt;
    }
    s->lastUsed = now;
    return s->userId;
}

void SessionStore::End(const QByteArray& digest)
{
    const std::lock_guard lock(FLock);
    FSessions.remove(digest);
}

} // namespace server
