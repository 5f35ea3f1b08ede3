#include "TcpListen.h"

#include <stdexcept>

namespace server {

void ListenOrThrow(QTcpServer& listener, const QHostAddress& address, quint16 port)
{
    if (!listener.listen(address, port))
        throw std::runtime_error(QStringLiteral("cannot listen on %1:%2: %3")
                                     .arg(address.toString())
                                     .arg(port)
                                     .arg(listener.errorString())
                                     .toStdString());
}

} // namespace server
