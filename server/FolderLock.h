#pragma once

// An exclusive lock on a folder, held for the object's life: two processes
// that would each tidy the same folder cannot both own it. The kernel drops
// the lock when the process ends, however it ends.

#include <QString>
#include <stdexcept>

namespace server {

class FolderLock
{
public:
    // Raised when another process holds the lock.
    struct Held : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Raises Held, or std::runtime_error when the folder cannot be opened.
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int FFd = -1;
};

} // namespace server
