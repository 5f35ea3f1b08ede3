#pragma once

// Connections to one SQLite file for calls that run side by side: each call
// leases a connection of its own for its duration, and all of them share one
// writer lock.

#include "Database.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace server {

class DatabasePool
{
public:
    // The file must exist (the server creates or refuses it before).
    explicit DatabasePool(QString path);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // A connection for one caller, back in the pool when the lease ends.
    class Lease
    {
    public:
        Lease(DatabasePool& pool, std::unique_ptr<Database> db) : FPool(pool), FDb(std::move(db)) {}
        ~Lease() { FPool.Return(std::move(FDb)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Database& operator*() const { return *FDb; }
        Database* operator->() const { return FDb.get(); }

    private:
        DatabasePool& FPool;
        std::unique_ptr<Database> FDb;
    };

    Lease Acquire();
    // How long a call waits for a database another process holds locked
    // before it fails; for connections opened from now on.
    void SetBusyTimeout(int ms) { FBusyMs = ms; }
    QString Path() const { return FPath; }

private:
    void Return(std::unique_ptr<Database> db);

    const QString FPath;
    std::mutex FWriteLock;
    std::mutex FLock;
    std::vector<std::unique_ptr<Database>> FIdle;
    int FBusyMs = Database::DefaultBusyMs;
};

} // namespace server
