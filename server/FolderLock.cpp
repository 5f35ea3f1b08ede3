/*
 * Holds an exclusive flock on the folder's own descriptor for the object's lifetime. Closing the
 * descriptor, in the destructor or by a move, releases the lock.
 */
#include "FolderLock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace server {

FolderLock::FolderLock(const QString& folder)
{
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the lock.
    FFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
        throw std::runtime_error(QStringLiteral("cannot open the folder %1: %2")
                                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    // On the folder itself: no lock file to leave behind or to be deleted by hand.
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // An interrupted flock is retried. EWOULDBLOCK means another holder and becomes Held; any
        // other error becomes a plain runtime_error.
        if (error == EINTR)
            continue;
        ::close(FFd);
        FFd = -1;
        const QString text =
            QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
        if (error == EWOULDBLOCK)
            throw Held(text.toStdString());
        throw std::runtime_error(
            QStringLiteral("cannot lock the folder %1").arg(text).toStdString());
    }
}

FolderLock::~FolderLock()
{
    if (FFd >= 0)
        ::close(FFd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        // The lock already held is released before this object takes over the other one's
        // descriptor.
        if (FFd >= 0)
            ::close(FFd);
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

} // namespace server
