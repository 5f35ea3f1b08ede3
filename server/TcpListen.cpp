/*
 * Owns a raw listening socket watched by a QSocketNotifier, so accept can be driven in batches and
 * out-of-descriptor errors handled. Listen opens, binds and watches the socket; each notification
 * runs Ready, which accepts, filters by FAdmit and hands sockets to FAccepted. When accept fails
 * for lack of descriptors, Shed uses the spare descriptor to accept and close the waiting
 * connections.
 */
#include "TcpListen.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace server {

namespace {

int OpenSpare()
{
    // The spare only holds a descriptor slot free for Shed.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool OutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

TcpListener::TcpListener(std::function<void(QTcpSocket*)> accepted,
                         std::function<bool(const QHostAddress&)> admit, QObject* parent)
    : QObject(parent), FAccepted(std::move(accepted)), FAdmit(std::move(admit)), FSpare(OpenSpare())
{
}

TcpListener::~TcpListener()
{
    // The notifier goes before the descriptor it watches is closed.
    FNotifier.reset();
    if (FFd >= 0)
        ::close(FFd);
    if (FSpare >= 0)
        ::close(FSpare);
}

void TcpListener::Listen(const QHostAddress& address, quint16 port)
{
    const auto fail = [&](const char* what) {
        // The reason is read before close, which could change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
        throw std::runtime_error(QStringLiteral("cannot listen on %1:%2: %3 (%4)")
                                     .arg(address.toString())
                                     .arg(port)
                                     .arg(QLatin1String(what), reason)
                                     .toStdString());
    };
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &ip, sizeof ip);
        length = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        a4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *a4;
    }
    FFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        fail("socket");
    const int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), length) != 0)
        fail("bind");
    if (::listen(FFd, SOMAXCONN) != 0)
        fail("listen");
    if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        fail("getsockname");
    // Read back after bind, so a port of 0 yields the port the system chose.
    FPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Ready(); });
}

void TcpListener::Ready()
{
    // A batch at a time, so that a storm of connections leaves the other
    // connections' events their turn.
    for (int batch = 0; batch < 256; ++batch) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&from), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // Refused addresses are closed before any QTcpSocket is made for them.
            if (FAdmit && !FAdmit(QHostAddress(reinterpret_cast<const sockaddr*>(&from)))) {
                ::close(fd);
                continue;
            }
            auto* socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(fd)) {
                ::close(fd);
                delete socket;
                continue;
            }
            FAccepted(socket);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (OutOfDescriptors(errno))
            Shed();
        // This includes EAGAIN, when no connection is waiting.
        return;
    }
}

void TcpListener::Shed()
{
    // Closing the spare frees one slot for accept; the connection is closed at once and the spare
    // reopened. The loop stops when accept fails, that is when the queue is empty, or after 4096
    // connections.
    for (int shed = 0; shed < 4096 && FSpare >= 0; ++shed) {
        ::close(FSpare);
        const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        FSpare = OpenSpare();
        if (fd < 0)
            break;
    }
    // Without the spare the notifier would keep firing while connections wait, so it pauses 100
    // ms.
    if (FSpare < 0) {
        // Someone took the spare's place: wait a moment rather than spin.
        FNotifier->setEnabled(false);
        QTimer::singleShot(100, this, [this] {
            if (FSpare < 0)
                FSpare = OpenSpare();
            FNotifier->setEnabled(true);
        });
    }
}

} // namespace server
