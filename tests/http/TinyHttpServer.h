/*
 * Listens on a loopback port the kernel picks; an accept thread starts one worker thread per
 * connection. Each worker reads only the request head, parses its request line and headers into a
 * Request, records it under the mutex, then calls the handler with a Reply on that socket and
 * closes the connection when the handler returns. Requests() hands out a copy of what was
 * recorded, and the destructor waits for the accept thread and every worker.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the client's tests. It runs on its
// own threads (the client under test blocks the test's thread), one per
// connection, and hands each request to the test's handler, which writes the
// answer through a Reply so that it can send a body in pieces.

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testhttp {

struct Request
{
    std::string method;
    std::string target;                         // as on the request line
    std::map<std::string, std::string> headers; // names in lower case
};

class Reply
{
public:
    explicit Reply(int fd) : FFd(fd) {}
    // Status line and headers; Content-Length is added when length >= 0.
    void Head(int status, const std::string& reason, long long length)
    {
        // "Connection: close" lets a client without Content-Length read the body up to the close
        // of the socket.
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        if (length >= 0)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += "Connection: close\r\n\r\n";
        Send(head);
    }
    void Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // Loops because send may take only part of the bytes. MSG_NOSIGNAL keeps a client that
            // hung up from raising SIGPIPE; the send then fails and the rest is dropped silently.
            const ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }
    // Announces exactly the size of the body, so the transfer ends normally.
    void Whole(int status, const std::string& reason, const std::string& body)
    {
        Head(status, reason, static_cast<long long>(body.size()));
        Send(body);
    }

private:
    int FFd;
};

using Handler = std::function<void(const Request&, Reply&)>;

class Server
{
public:
    explicit Server(Handler handler) : FHandler(std::move(handler))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads the one it chose.
        addr.sin_port = 0;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(FListen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FAccept = std::thread([this] { AcceptLoop(); });
    }
    ~Server()
    {
        // Shutting down the listening socket makes the blocked accept fail, so AcceptLoop returns.
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        ::close(FListen);
        // The accept thread is joined before the workers, so FWorkers cannot grow while it is
        // walked. A worker whose handler never returns blocks this destructor.
        FAccept.join();
        for (auto& t : FWorkers)
            t.join();
    }
    int Port() const { return FPort; }
    std::string Url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + target;
    }
    std::vector<Request> Requests()
    {
        std::lock_guard lock(FMutex);
        return FRequests;
    }

private:
    void AcceptLoop()
    {
        while (!FStop) {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0)
                return;
            // The same mutex guards FWorkers and FRequests.
            std::lock_guard lock(FMutex);
            FWorkers.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd)
    {
        std::string data;
        char buf[4096];
        // Reads only until the blank line that ends the head; any request body is never read. A
        // connection that closes early leaves what arrived so far.
        while (data.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, static_cast<size_t>(n));
        }
        Request req;
        size_t lineEnd = data.find("\r\n");
        // Without a single CRLF nothing is recorded and the handler is not called; the connection
        // is just closed.
        if (lineEnd != std::string::npos) {
            const std::string line = data.substr(0, lineEnd);
            const size_t sp1 = line.find(' ');
            // The target lies between the first and last space, as in "GET /x HTTP/1.1" giving
            // "/x". With only one space the two positions match and the target stays empty.
            const size_t sp2 = line.rfind(' ');
            req.method = line.substr(0, sp1);
            if (sp1 != std::string::npos && sp2 > sp1)
                req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t pos = lineEnd + 2;
            while (true) {
                const size_t end = data.find("\r\n", pos);
                // An empty line (end == pos) ends the headers.
                if (end == std::string::npos || end == pos)
                    break;
                const std::string h = data.substr(pos, end - pos);
                const size_t colon = h.find(':');
                if (colon != std::string::npos) {
                    std::string name = h.substr(0, colon);
                    for (auto& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    std::string value = h.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ')
                        value.erase(0, 1);
                    // Only leading spaces are trimmed. A repeated header name keeps its last
                    // value.
                    req.headers[name] = value;
                }
                pos = end + 2;
            }
            {
                std::lock_guard lock(FMutex);
                FRequests.push_back(req);
            }
            Reply reply(fd);
            FHandler(req, reply);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Handler FHandler;
    int FListen = -1;
    int FPort = 0;
    // Atomic because the destructor sets it while the accept thread reads it.
    std::atomic<bool> FStop{false};
    std::thread FAccept;
    std::mutex FMutex;
    std::vector<std::thread> FWorkers;
    std::vector<Request> FRequests;
};

} // namespace testhttp
