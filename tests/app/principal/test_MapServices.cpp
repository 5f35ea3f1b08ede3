// The main window over the real map services of Marvelo, MapServer and QGIS
// Server, each reached through a relay that counts the requests they get: a
// click picks what lies under it whatever the service answers around it, and
// a service stopped by its pid leaves the window painting, drops the input
// given meanwhile, and is not asked again at every repaint.

#include "DemoCities.h"
#include "PrincipalFixture.h"
#include "support/WmsPeersTest.h"

#include <QFile>
#include <QMouseEvent>
#include <atomic>
#include <thread>

using namespace principaltest;

namespace {

class MapServicesTest : public PrincipalTest, public support::WmsPeers
{
protected:
    static void SetUpTestSuite()
    {
        support::TestApplication();
        // The demo's seed: Marvelo's parcels 3001 to 3003.
        server = std::make_unique<support::ServerProcess>();
        server->Start(wmsdemo::DefaultSeedFile());
        StartPeers(true);
    }
    static void TearDownTestSuite()
    {
        StopPeers();
        PrincipalTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        const QString why = NoPeers();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        PrincipalTest::SetUp();
    }

    // Marvelo's project over the service of _peer at index 1, reached through
    // a relay by a connector that sends every request to the address it names
    // (the capabilities name the server's own port); _keys go into it too.
    void Write(const Peer& _peer, const QString& _query, const QByteArray& _keys = {})
    {
        QFile base(PrincipalTest::dir.filePath(QStringLiteral("ruas.geojson")));
        ASSERT_TRUE(base.open(QIODevice::WriteOnly));
        base.write("{\"type\":\"FeatureCollection\",\"features\":[]}");
        base.close();
        QFile connector(PrincipalTest::dir.filePath(QStringLiteral("marvelo.giswp")));
        ASSERT_TRUE(connector.open(QIODevice::WriteOnly));
        connector.write("[GIS Layer]\r\nStorage=WMS\r\nIgnoreInternalURI=TRUE\r\n" + _keys +
                        "Url=" + Relayed(_peer.Url(_query)).toUtf8() + "\r\n");
        connector.close();
        QFile project(PrincipalTest::dir.filePath(QStringLiteral("marvelo.gisproject")));
        ASSERT_TRUE(project.open(QIODevice::WriteOnly));
        project.write("<GIS><Viewer><CS><EPSG>31983</EPSG></CS></Viewer><Layers>"
                      "<Layer Name=\"ruas\" Path=\"ruas.geojson\"/><Layer Name=\"marvelo_wms\" "
                      "Path=\"marvelo.giswp\"/></Layers></GIS>");
    }
    // The address with the relay's port in place of the server's.
    QString Relayed(const QString& _url)
    {
        const int start = _url.indexOf(QLatin1String("127.0.0.1:")) + 10;
        const int end = _url.indexOf(QLatin1Char('/'), start);
        relay = std::make_unique<support::ConnectionCutter>(_url.mid(start, end - start).toInt());
        return _url.left(start) + QString::number(relay->Port()) + _url.mid(end);
    }
    // What each server is asked by the project of a city: the demo's layers for
    // MapServer; for QGIS Server what its administrator puts in the address,
    // the project's root layer (its layers in the project's order, photo
    // points above) and a lossless format.
    static QString Query(const Peer& _peer)
    {
        return _peer.IsQgis ? QStringLiteral("VERSION=1.1.1&FORMAT=image/png&LAYERS=") + city.name
                            : QStringLiteral("VERSION=1.1.1&LAYERS=") + democities::MarveloLayers();
    }
    // Loads Marvelo and shows the city at 10 pixels a metre; the map painted.
    void Load()
    {
        SelectProject(3);
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        const QRectF e = city.extent;
        map->SetVisibleExtent(GisExtent(e.left(), e.top(), e.right(), e.bottom()));
        Settle();
    }
    // Runs the event loop until the map shows a finished image.
    void Settle()
    {
        for (int i = 0; i < 400; ++i) {
            QApplication::processEvents();
            if (i > 3 && !map->Waiting() &&
                map->ShownImage().cacheKey() == map->MapImage().cacheKey())
                return;
            QTest::qWait(5);
        }
    }
    void Click(const TGIS_Point& _at)
    {
        QTest::mouseClick(map, Qt::LeftButton, {}, map->MapToScreen(_at));
        Settle();
    }
    static TGIS_Point Centre(const wmsdemo::Parcel& _p)
    {
        const QPointF c = democities::Centre(_p);
        return GisPoint(c.x(), c.y());
    }
    QLabel* Note() const { return w->findChild<QLabel*>(QStringLiteral("lblAvisoClique")); }

    std::unique_ptr<support::ConnectionCutter> relay;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* _w) : FWidget(_w) { _w->installEventFilter(this); }
    ~PaintCounter() override { FWidget->removeEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* _e) override
    {
        if (_e->type() == QEvent::Paint)
            ++Count;
        return false;
    }

private:
    QWidget* FWidget;
};

} // namespace

TEST_F(MapServicesTest, AClickPicksTheParcelOrThePhotoPointThatTheAnswerPutsFirst)
{
    // Both servers, and QGIS Server once more with a project that lets it send
    // the features' geometry.
    std::vector<std::pair<Peer, bool>> cases;
    for (const Peer& peer : Peers())
        cases.emplace_back(peer, false);
    for (const Peer& peer : Peers(wmsdemo::QgisProjectWithGeometry))
        if (peer.IsQgis)
            cases.emplace_back(peer, true);
    for (const auto& [peer, geometry] : cases) {
        SCOPED_TRACE(peer.Name.toStdString() + (geometry ? " with geometry" : ""));
        const bool atClick = peer.IsQgis && !geometry;
        Write(peer, Query(peer));
        Load();
        ASSERT_NE(w->slcLayerLotes, nullptr);

        // Inside the second parcel, 0.3 m from the photo point in front of it:
        // QGIS Server answers the photo point, then the parcel.
        frmFoto360N->hide();
        Click(GisPoint(front.at.x(), front.at.y() + 0.3));
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        errors.clear();
        EXPECT_EQ(w->slcLayerPontos->Items().Count(), 1);
        EXPECT_EQ(w->slcLayerLotes->Items().Count(), 0);
        EXPECT_EQ(DM->LoteID(), 0);
        EXPECT_EQ(w->Label3->text(), QStringLiteral("LoteID"));
        EXPECT_EQ(w->LayerAtual() ? w->LayerAtual()->GetFieldEx(QStringLiteral("frame")).AsString()
                                  : QString(),
                  front.frame);
        EXPECT_TRUE(frmFoto360N->isVisible());

        // Inside a parcel, away from the photo points: the parcel.
        const wmsdemo::Parcel& parcel = city.parcels[0];
        Click(Centre(parcel));
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w->slcLayerLotes->Items().Count(), 1);
        EXPECT_EQ(w->slcLayerPontos->Items().Count(), 1);
        EXPECT_EQ(DM->LoteID(), parcel.id);
        EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: %1").arg(parcel.id));
        // QGIS Server with its defaults sends no geometry: the pick stands at
        // the click, and the note under the map says so.
        ASSERT_NE(Note(), nullptr);
        EXPECT_EQ(Note()->isVisible(), atClick) << Note()->text().toStdString();
        if (atClick) {
            EXPECT_TRUE(Note()->text().contains(QStringLiteral("não enviou a geometria")));
        }
        if (w->slcLayerLotes->Items().Count() == 1) {
            EXPECT_EQ(w->slcLayerLotes->Items()[0]->ShapeType(),
                      atClick ? TGIS_ShapeType::Point : TGIS_ShapeType::Polygon);
        }
    }
}

TEST_F(MapServicesTest, WhileTheServiceIsStoppedTheWindowPaintsAndDropsInput)
{
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.Name.toStdString());
        Write(peer, Query(peer));
        Load();
        const QImage good = map->ShownImage();
        ASSERT_FALSE(good.isNull());
        const int before = relay->Accepted();
        const int lote = DM->LoteID();
        const QSize size = w->size();

        PaintCounter paints(map);
        std::atomic<bool> done{false};
        int paintsWhileStopped = -1;
        bool shownWhileStopped = false;
        Qt::CursorShape cursorWhileStopped = Qt::ArrowCursor;
        // Driven from inside the wait; a watchdog lets the service go on when
        // the window does not run its events.
        QTimer step;
        int phase = 0;
        QObject::connect(&step, &QTimer::timeout, [&] {
            if (phase == 0 && relay->Accepted() == before + 1) {
                // A click on a parcel and on "Lote OK" meanwhile, as the operator gives them.
                const QPoint at = map->MapToScreen(Centre(city.parcels[1]));
                QCoreApplication::postEvent(
                    map, new QMouseEvent(QEvent::MouseButtonPress, at, map->mapToGlobal(at),
                                         Qt::LeftButton, Qt::LeftButton, {}));
                QCoreApplication::postEvent(map, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                                 map->mapToGlobal(at),
                                                                 Qt::LeftButton, Qt::NoButton, {}));
                QTest::mouseClick(w->Button3, Qt::LeftButton);
                w->update();
                phase = 1;
            } else if (phase == 1) {
                paintsWhileStopped = paints.Count;
                shownWhileStopped = map->ShownImage().cacheKey() == good.cacheKey();
                cursorWhileStopped = map->cursor().shape();
                // A newer view: the window grows while the first map is asked.
                w->resize(size + QSize(40, 0));
                phase = 2;
            } else if (phase == 2 && relay->Accepted() == before + 2) {
                peer.Resume();
                done = true;
                phase = 3;
            }
        });
        step.start(20);
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            peer.Resume();
        });
        peer.Pause();
        map->SetZoom(map->Zoom() * 1.25);
        for (int i = 0; i < 500 && !(done && !map->Waiting()); ++i)
            QTest::qWait(10);
        Settle();
        step.stop();
        done = true;
        watchdog.join();

        EXPECT_GT(paintsWhileStopped, 0);
        EXPECT_TRUE(shownWhileStopped);
        EXPECT_EQ(cursorWhileStopped, Qt::WaitCursor);
        EXPECT_EQ(map->cursor().shape(), Qt::ArrowCursor);
        // The first map abandoned for the newer view and the newer one; no
        // feature info and no "Lote OK".
        EXPECT_EQ(relay->Accepted(), before + 2);
        EXPECT_NE(map->ShownImage().cacheKey(), good.cacheKey());
        EXPECT_EQ(DM->LoteID(), lote);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(MapServicesTest, AServiceThatDidNotAnswerIsAskedAgainOnlyAfterTheOperatorActs)
{
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.Name.toStdString());
        // A short time-out.
        Write(peer, Query(peer), "TimeOut=800\r\n");
        Load();
        auto* failure = w->findChild<QLabel*>(QStringLiteral("lblErroMapa"));
        ASSERT_FALSE(failure->isVisible());
        const int before = relay->Accepted();

        peer.Pause();
        // A wheel notch over the map: asked once, not answered within the time-out.
        QWheelEvent wheel(QPointF(100, 100), map->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(map, &wheel);
        Settle();
        EXPECT_TRUE(failure->isVisible());
        EXPECT_TRUE(failure->text().contains(QLatin1String("0172")))
            << failure->text().toStdString();
        // Repaints of the window and of the whole map (the note under the map
        // resized it) ask nothing more.
        map->InvalidateWholeMap();
        w->update();
        Settle();
        EXPECT_EQ(relay->Accepted(), before + 1);
        EXPECT_TRUE(failure->isVisible());

        // The next act of the operator on the map asks again.
        QApplication::sendEvent(map, &wheel);
        Settle();
        EXPECT_EQ(relay->Accepted(), before + 2);
        peer.Resume();
        QApplication::sendEvent(map, &wheel);
        Settle();
        EXPECT_FALSE(failure->isVisible()) << failure->text().toStdString();
        // And once more for the map grown back when the note went away.
        EXPECT_EQ(relay->Accepted(), before + 4);
    }
}

TEST_F(MapServicesTest, TheClickWaitsForItsFeatureInfoAndDropsTheClicksGivenMeanwhile)
{
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.Name.toStdString());
        Write(peer, Query(peer));
        Load();
        const int before = relay->Accepted();
        const wmsdemo::Parcel& first = city.parcels[0];
        const wmsdemo::Parcel& second = city.parcels[2];
        const QPoint at = map->MapToScreen(Centre(second));
        auto* press = new QMouseEvent(QEvent::MouseButtonPress, at, map->mapToGlobal(at),
                                      Qt::LeftButton, Qt::LeftButton, {});
        auto* release = new QMouseEvent(QEvent::MouseButtonRelease, at, map->mapToGlobal(at),
                                        Qt::LeftButton, Qt::NoButton, {});
        peer.Pause();
        std::thread meanwhile([&] {
            for (int i = 0; i < 500 && relay->Accepted() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            QCoreApplication::postEvent(map, press);
            QCoreApplication::postEvent(map, release);
            peer.Resume();
        });
        QTest::mouseClick(map, Qt::LeftButton, {}, map->MapToScreen(Centre(first)));
        meanwhile.join();
        Settle();
        EXPECT_EQ(DM->LoteID(), first.id);
        // The click's feature info, and for QGIS Server the map made smaller by
        // the note that the pick stands at the click.
        EXPECT_EQ(relay->Accepted(), before + (peer.IsQgis ? 2 : 1));
    }
}
