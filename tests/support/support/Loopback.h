#pragma once

// Raw sockets that come from a loopback address of their own (any 127.x
// address is this host), as many clients or an attacker would hold them, and
// the resident memory of a server process: shared by the server tests and the
// soak.

#include <QByteArray>
#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace support {

inline sockaddr_in Ipv4Address(const char* address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

/// Binds the socket to `source` and connects it to the port on 127.0.0.1;
/// false when either fails, with errno saying why (EINPROGRESS for a
/// non-blocking socket whose connect goes on).
inline bool ConnectFromLoopback(int fd, const char* source, int port)
{
    const sockaddr_in from = Ipv4Address(source, 0);
    const sockaddr_in to = Ipv4Address("127.0.0.1", port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
           ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

/// Resident memory of a process (VmRSS), in MiB; -1 when it cannot be read.
inline double ResidentMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace support
