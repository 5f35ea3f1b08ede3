/*
 * Hands out an idle connection to the pool's file, or opens a new one when none is idle, and takes
 * each back when its Lease ends.
 */
#include "DatabasePool.h"

namespace server {

DatabasePool::DatabasePool(QString path) : FPath(std::move(path)) {}

DatabasePool::~DatabasePool() = default;

DatabasePool::Lease DatabasePool::Acquire()
{
    {
        const std::lock_guard lock(FLock);
        if (!FIdle.empty()) {
            auto db = std::move(FIdle.back());
            FIdle.pop_back();
            return Lease(*this, std::move(db));
        }
    }
    // The connection is opened outside FLock, so a slow open does not hold up other callers.
    auto db = std::make_unique<Database>();
    db->Open(FPath, FBusyMs);
    db->SetWriteLock(&FWriteLock);
    return Lease(*this, std::move(db));
}

void DatabasePool::Return(std::unique_ptr<Database> db)
{
    if (!db)
        return;
    const std::lock_guard lock(FLock);
    FIdle.push_back(std::move(db));
}

} // namespace server
