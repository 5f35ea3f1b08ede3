#pragma once

// Two real WMS servers serving the same city, shared by a suite's tests:
// MapServer (lighttpd with FastCGI) and QGIS Server (qgis_mapserver), each on
// 127.0.0.1 and a free port, started before the suite's first test and
// stopped after its last. The city is the demo's Marvelo with one more photo
// point 0.2 m in front of its second parcel. Tests loop over `Peers()`; a
// server that is not installed is left out with a message, and the test is
// skipped when neither is. WmsPeers holds them for any fixture; WmsPeersTest
// is a fixture of its own. Link the test with fpc_wmsdemo.

#include "MarveloWms.h"
#include "QgisWms.h"

#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace support {

class WmsPeers
{
public:
    /// One running server.
    struct Peer
    {
        QString Name;
        /// The service address with _query after it (name=value pairs joined by "&").
        std::function<QString(const QString& _query)> Url;
        /// Stops and continues the server's processes (SIGSTOP, SIGCONT).
        std::function<void()> Pause;
        std::function<void()> Resume;
        bool IsQgis = false;
    };

    /// _clickLayer: MapServer also serves the demo's layer that answers a click
    /// for parcels and photo points at once (what the demo's project asks).
    static void StartPeers(bool _clickLayer)
    {
        dir = std::make_unique<QTemporaryDir>();
        city = wmsdemo::ReadCity(wmsdemo::DefaultSeedFile(), 3, QSize(1, 1));
        const wmsdemo::Parcel& second = city.parcels.at(1);
        double x0 = 1e300, x1 = -1e300, y0 = 1e300;
        for (const QPointF& p : second.ring) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
        }
        front = {QStringLiteral("marvelo_frente"), QPointF((x0 + x1) / 2, y0 - 0.2)};
        city.photos.append(front);
        wmsdemo::WriteService(dir->path(), city);
        if (_clickLayer)
            wmsdemo::WriteClickLayer(dir->path(), city);
        QString why;
        if (wmsdemo::MapServerProcess::Available(&why)) {
            mapserver = std::make_unique<wmsdemo::MapServerProcess>(dir->path());
            mapserver->Start();
        } else {
            missing << QStringLiteral("MapServer: ") + why;
        }
        if (wmsdemo::QgisServerProcess::Available(&why)) {
            wmsdemo::WriteQgisService(dir->path(), city);
            qgis = std::make_unique<wmsdemo::QgisServerProcess>(dir->path());
            qgis->Start();
        } else {
            missing << QStringLiteral("QGIS Server: ") + why;
        }
    }
    static void StopPeers()
    {
        mapserver.reset();
        qgis.reset();
        dir.reset();
    }
    /// Why a test cannot run: no server at all (empty when one runs).
    static QString NoPeers()
    {
        if (!missing.isEmpty())
            std::fprintf(stderr, "left out: %s\n",
                         missing.join(QStringLiteral("; ")).toUtf8().constData());
        return mapserver || qgis ? QString() : missing.join(QStringLiteral("; "));
    }

    /// The running servers; for QGIS Server the project with its defaults
    /// (_qgisProject names another one of WriteQgisService).
    static std::vector<Peer> Peers(const QString& _qgisProject = wmsdemo::QgisProject)
    {
        std::vector<Peer> out;
        if (mapserver)
            out.push_back({QStringLiteral("MapServer"),
                           [](const QString& _q) { return mapserver->Url() + _q; },
                           [] { mapserver->Pause(); }, [] { mapserver->Resume(); }, false});
        if (qgis)
            out.push_back(
                {QStringLiteral("QGIS Server"),
                 [_qgisProject](const QString& _q) { return qgis->Url(_qgisProject) + _q; },
                 [] { qgis->Pause(); }, [] { qgis->Resume(); }, true});
        return out;
    }

    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::unique_ptr<wmsdemo::MapServerProcess> mapserver;
    static inline std::unique_ptr<wmsdemo::QgisServerProcess> qgis;
    static inline wmsdemo::CityData city;
    /// The photo point 0.2 m in front of the second parcel.
    static inline wmsdemo::Photo front;
    static inline QStringList missing;
};

class WmsPeersTest : public ::testing::Test, public WmsPeers
{
protected:
    static void TearDownTestSuite() { StopPeers(); }
    void SetUp() override
    {
        const QString why = NoPeers();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
};

} // namespace support
