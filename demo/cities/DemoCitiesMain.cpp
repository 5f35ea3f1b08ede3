// Installs the three demo cities into a public documents folder and serves
// Marvelo's WMS beside them until the input ends or the process is told to
// stop:
//
//   fpc-demo-cities <documents folder> <service folder> [seed file]
//
// It prints "ready <service address>" once the projects are written and the
// service answers.
//
//   fpc-demo-cities --server-seed <output file> [seed file]
//
// writes the seed for the application server instead (the cities' parcels
// and photo points listed) and exits.

#include "DemoCities.h"

#include <csignal>
#include <cstdio>
#include <cstring>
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
    if (argc < 3) {
        std::cerr << "usage: fpc-demo-cities <documents folder> <service folder> [seed file]\n"
                     "       fpc-demo-cities --server-seed <output file> [seed file]\n";
        return 2;
    }
    if (std::strcmp(argv[1], "--server-seed") == 0) {
        try {
            democities::WriteServerSeed(QString::fromLocal8Bit(argv[2]),
                                        argc > 3 ? QString::fromLocal8Bit(argv[3])
                                                 : wmsdemo::DefaultSeedFile());
        } catch (const std::exception& e) {
            std::cerr << "fpc-demo-cities: " << e.what() << std::endl;
            return 1;
        }
        return 0;
    }
    const QString docs = QString::fromLocal8Bit(argv[1]);
    const QString serviceDir = QString::fromLocal8Bit(argv[2]);
    const QString seed = argc > 3 ? QString::fromLocal8Bit(argv[3]) : wmsdemo::DefaultSeedFile();
    try {
        democities::WriteGeoJsonCities(docs, seed);
        const wmsdemo::CityData marvelo = democities::WriteMarveloService(serviceDir, seed);
        wmsdemo::MapServerProcess server(serviceDir);
        server.Start();
        democities::WriteMarveloProject(docs, marvelo, server.Url());
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::cout << "ready " << server.Url().toStdString() << std::endl;
        char buffer[256];
        while (!gStop) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0 && ::read(0, buffer, sizeof buffer) <= 0)
                break;
        }
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "fpc-demo-cities: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
