/*
 * Installs SIGINT and SIGTERM handlers that only set gStop, and only then prints the ready line.
 * It polls standard input every 500 ms until a signal arrives or input ends or fails, then stops
 * the server.
 */
#include "ServeUntilStopped.h"

#include <csignal>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace wmsdemo {

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int)
{
    gStop = 1;
}

} // namespace

void ServeUntilStopped(PeerProcess& _server, const std::string& _ready)
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cout << _ready << std::endl;
    char buffer[256];
    while (!gStop) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 500) > 0 && ::read(0, buffer, sizeof buffer) <= 0)
            break;
    }
    _server.Stop();
}

} // namespace wmsdemo
