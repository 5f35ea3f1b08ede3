#pragma once

// A test fixture whose tests share one MapServer (lighttpd with FastCGI on
// 127.0.0.1 and a free port) serving the demo city Marvelo, started before the
// suite's first test and stopped after its last. Tests reach it as `mapserver`
// and the data it serves as `city`. Without MapServer or lighttpd installed the
// suite is skipped with a message. Link the test with fpc_wmsdemo.

#include "MarveloWms.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace support {

class MapServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString why;
        if (!wmsdemo::MapServerProcess::Available(&why)) {
            skipReason = why;
            return;
        }
        dir = std::make_unique<QTemporaryDir>();
        // One block of the city: its parcels and photo points apart at the tests' scale.
        city = wmsdemo::ReadCity(wmsdemo::DefaultSeedFile(), 3, QSize(1, 1));
        wmsdemo::WriteService(dir->path(), city);
        mapserver = std::make_unique<wmsdemo::MapServerProcess>(dir->path());
        mapserver->Start();
    }
    static void TearDownTestSuite()
    {
        mapserver.reset();
        dir.reset();
    }
    void SetUp() override
    {
        if (!mapserver)
            GTEST_SKIP() << "MapServer is not available: " << skipReason.toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::unique_ptr<wmsdemo::MapServerProcess> mapserver;
    static inline wmsdemo::CityData city;
    static inline QString skipReason;
};

} // namespace support
