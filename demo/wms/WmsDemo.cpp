// Serves the demo city Marvelo as a WMS on 127.0.0.1 until the input ends or
// the process is told to stop:
//
//   fpc-wms-demo [folder]     (a temporary folder by default)
//
// It prints the service address on its first line.

#include "MarveloWms.h"
#include "ServeUntilStopped.h"

#include <QTemporaryDir>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    try {
        wmsdemo::WriteService(dir, wmsdemo::ReadCity(wmsdemo::DefaultSeedFile()));
        wmsdemo::MapServerProcess server(dir);
        server.Start();
        wmsdemo::ServeUntilStopped(server, server.Url().toStdString());
    } catch (const std::exception& e) {
        std::cerr << "fpc-wms-demo: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
