#pragma once

// Slows down guessing: after a few free failures (an operator mistyping),
// each failed login for the same user name, or from the same address, is
// answered later (a delay that doubles per failure, from a base to a
// ceiling). Successful logins are never delayed, and the name counts whether
// or not such a user exists.
// Safe to use from several threads.

#include <QHash>
#include <QString>
#include <chrono>
#include <mutex>

namespace server {

class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    void SetBaseDelay(std::chrono::milliseconds base) { FBase = base; }

    // Records a failed login and answers how long its answer is to wait.
    std::chrono::milliseconds Failed(const QString& user, const QString& address,
                                     Clock::time_point now = Clock::now());
    // A good login forgets the name's failures (not the address's).
    void Succeeded(const QString& user);

    static constexpr int FreeFailures = 2;
    static constexpr std::chrono::milliseconds Ceiling{30000};
    // Failures older than this are forgotten.
    static constexpr std::chrono::minutes Memory{15};

private:
    struct Record
    {
        int failures = 0;
        Clock::time_point last;
    };
    int Count(const QString& key, Clock::time_point now);
    void Forget(Clock::time_point now);

    std::mutex FLock;
    QHash<QString, Record> FRecords;
    std::chrono::milliseconds FBase{500};
};

} // namespace server
