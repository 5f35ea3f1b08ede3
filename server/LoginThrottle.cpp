/*
 * Keeps one failure record per key, "u:" plus a user name or "a:" plus an address, in a hash
 * guarded by one mutex. Failed counts both keys and derives the delay from the larger count, while
 * Succeeded drops only the name's record.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace server {

namespace {

// Bounds the table a flood of invented names could grow.
constexpr qsizetype kMaxRecords = 100000;

} // namespace

int LoginThrottle::Count(const QString& key, Clock::time_point now)
{
    // A failure that follows more than Memory of quiet starts the count over at one.
    Record& r = FRecords[key];
    if (r.failures > 0 && now - r.last > Memory)
        r.failures = 0;
    ++r.failures;
    r.last = now;
    return r.failures;
}

void LoginThrottle::Forget(Clock::time_point now)
{
    for (auto it = FRecords.begin(); it != FRecords.end();)
        it = now - it->last > Memory ? FRecords.erase(it) : std::next(it);
    // If pruning left the table still full, every record is dropped.
    if (FRecords.size() >= kMaxRecords)
        FRecords.clear();
}

std::chrono::milliseconds LoginThrottle::Failed(const QString& user, const QString& address,
                                                Clock::time_point now)
{
    const std::lock_guard lock(FLock);
    if (FRecords.size() >= kMaxRecords)
        Forget(now);
    const int n = std::max(Count(QStringLiteral("u:") + user, now),
                           Count(QStringLiteral("a:") + address, now));
    if (n <= FreeFailures)
        return std::chrono::milliseconds(0);
    auto delay = FBase;
    // With the base of 500 ms and n = 5, i runs over 3 and 4, so the delay doubles twice to 2000
    // ms; n = 3 waits the bare 500 ms.
    for (int i = FreeFailures + 1; i < n && delay < Ceiling; ++i)
        delay *= 2;
    return std::min(delay, Ceiling);
}

void LoginThrottle::Succeeded(const QString& user)
{
    const std::lock_guard lock(FLock);
    FRecords.remove(QStringLiteral("u:") + user);
}

} // namespace server
