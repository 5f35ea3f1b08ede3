#pragma once

// Starting a listener for both servers: a port that cannot be had is a
// start-up error the entry reports, not a silent server that never answers.

#include <QHostAddress>
#include <QTcpServer>

namespace server {

// Raises std::runtime_error naming the address and the reason when listening fails.
void ListenOrThrow(QTcpServer& listener, const QHostAddress& address, quint16 port);

} // namespace server
