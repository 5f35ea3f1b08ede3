#pragma once

// A peer on 127.0.0.1 for fuzz targets whose code under test talks over a
// socket: one thread accepts connections one at a time and hands each to the
// target's handler. Plain sockets, so the peer shares no code with the client.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fuzzpeer {

class LoopbackPeer
{
public:
    // The handler owns the connection's socket until it returns; the peer closes it then.
    explicit LoopbackPeer(std::function<void(int)> handler) : FHandler(std::move(handler))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(FListen, 16) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("loopback peer");
            std::abort();
        }
        FPort = ntohs(a.sin_port);
        std::thread([this] { Run(); }).detach();
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return FPort; }

    static bool ReadExactly(int fd, char* to, size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::recv(fd, to, n, 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                return false;
            }
            to += got;
            n -= size_t(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const char* from, size_t n)
    {
        while (n > 0) {
            const ssize_t put = ::send(fd, from, n, MSG_NOSIGNAL);
            if (put <= 0) {
                if (put < 0 && errno == EINTR)
                    continue;
                return false;
            }
            from += put;
            n -= size_t(put);
        }
        return true;
    }
    // Reads an HTTP request head (up to the empty line).
    static bool ReadHttpHead(int fd, std::string& head)
    {
        head.clear();
        char c;
        while (head.size() < 65536 && ReadExactly(fd, &c, 1)) {
            head += c;
            if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
                return true;
        }
        return false;
    }

private:
    void Run()
    {
        for (;;) {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            FHandler(fd);
            ::close(fd);
        }
    }

    std::function<void(int)> FHandler;
    int FListen = -1;
    int FPort = 0;
};

} // namespace fuzzpeer
