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
#include "ServeUntilStopped.h"

#include <cstdio>
#include <cstring>
#include <iostream>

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
        wmsdemo::ServeUntilStopped(server, "ready " + server.Url().toStdString());
    } catch (const std::exception& e) {
        std::cerr << "fpc-demo-cities: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
