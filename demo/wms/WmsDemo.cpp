// Serves the demo city Marvelo as a WMS on 127.0.0.1 until the input ends or
// the process is told to stop:
//
//   fpc-wms-demo [folder]     (a temporary folder by default)
//
// It prints the service address on its first line.

#include "MarveloWms.h"

#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int)
{
    gStop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    try {
        wmsdemo::WriteService(dir, wmsdemo::ReadCity(wmsdemo::DefaultSeedFile()));
        wmsdemo::MapServerProcess server(dir);
        server.Start();
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::cout << server.Url().toStdString() << std::endl;
        char buffer[256];
        while (!gStop) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0 && ::read(0, buffer, sizeof buffer) <= 0)
                break;
        }
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "fpc-wms-demo: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
