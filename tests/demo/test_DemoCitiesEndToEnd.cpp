// The operator's day on the three demo cities with real mouse and keyboard
// input: the client runs on a virtual X display (Xvfb) and xdotool moves the
// pointer, clicks and types, as a person would. The reference server and
// MapServer run on 127.0.0.1; what the client shows is checked in its
// windows, what it stored in the server's database.

#include "Application.h"
#include "DemoCities.h"
#include "Startup.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmLogin.h"
#include "UfrmPrincipal.h"
#include "core/Settings.h"
#include "gis/GisLayerVector.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewerWnd.h"
#include "support/ServerProcess.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString kSeed = wmsdemo::DefaultSeedFile();

// The colour of a frame's photo: each photo point's panorama is told apart
// by it.
QColor FrameColour(const QString& _frame)
{
    const uint h = qHash(_frame);
    return QColor(40 + int(h % 180), 40 + int((h / 180) % 180), 40 + int((h / 32400) % 180));
}

QString Text(sqlite3* _db, const QString& _sql)
{
    sqlite3_stmt* st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(_db, _sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// A question to the server's database (read only, so the server keeps writing).
QString Ask(const QString& _dbPath, const QString& _sql)
{
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(_dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK)
        out = Text(db, _sql);
    sqlite3_close(db);
    return out;
}

class DemoCitiesEndToEnd : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        for (const char* program : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                skip += QStringLiteral("%1 is not installed. ").arg(QLatin1String(program));
        QString why;
        if (!wmsdemo::MapServerProcess::Available(&why))
            skip += why;
        if (!skip.isEmpty())
            return;
        StartDisplay();
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "test_e2e";
        static char* argv[] = {name, nullptr};
        // Never destroyed: tearing Qt down after main returns crashes.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;

        server = std::make_unique<support::ServerProcess>();
        serverSeed = std::make_unique<QTemporaryDir>();
        const QString listed = serverSeed->filePath(QStringLiteral("seed.json"));
        democities::WriteServerSeed(listed, kSeed);
        server->Start(listed);
        docs = std::make_unique<QTemporaryDir>();
        serviceDir = std::make_unique<QTemporaryDir>();
        democities::WriteGeoJsonCities(docs->path(), kSeed);
        const wmsdemo::CityData marvelo =
            democities::WriteMarveloService(serviceDir->path(), kSeed);
        mapserver = std::make_unique<wmsdemo::MapServerProcess>(serviceDir->path());
        mapserver->Start();
        democities::WriteMarveloProject(docs->path(), marvelo, mapserver->Url());
        WritePhotos();
    }
    static void TearDownTestSuite()
    {
        mapserver.reset();
        server.reset();
        if (xvfb) {
            xvfb->terminate();
            xvfb->waitForFinished(5000);
            xvfb.reset();
        }
    }

    static void StartDisplay()
    {
        xvfb = std::make_unique<QProcess>();
        xvfb->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("2800x1100x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray out;
        while (!out.contains('\n') && xvfb->waitForReadyRead(10000))
            out += xvfb->readAllStandardOutput();
        display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
        if (out.trimmed().isEmpty())
            throw std::runtime_error("Xvfb did not start");
    }

    // The photo point a test opens in each city: nearest its parcel.
    static const wmsdemo::Photo& PhotoOf(const wmsdemo::CityData& _city)
    {
        return democities::NearestPhoto(
            _city, *democities::ParcelById(_city, democities::WalkParcels(kSeed, _city).second));
    }

    // A photo of each frame the tests open, and of its neighbours on the
    // street, where the server looks for it, in the frame's colour.
    static void WritePhotos()
    {
        for (int project : {1, 2, 3}) {
            const wmsdemo::CityData city = democities::DemoCity(kSeed, project);
            const qsizetype at = &PhotoOf(city) - city.photos.constData();
            for (const wmsdemo::Photo& p : city.photos.mid(std::max<qsizetype>(0, at - 1), 3)) {
                QString frame = p.frame;
                if (project == 2)
                    frame.replace(QStringLiteral("deravezuraz"), QStringLiteral("daduvozaduri"));
                const QString file = (project >= 3 ? server->LocalPhotoDir() : server->PhotoDir()) +
                                     QLatin1Char('/') + frame + QStringLiteral(".jpg");
                QDir().mkpath(QFileInfo(file).path());
                QImage photo(1024, 512, QImage::Format_RGB32);
                photo.fill(FrameColour(p.frame));
                ASSERT_TRUE(photo.save(file, "JPG", 95)) << file.toStdString();
            }
        }
    }

    void SetUp() override
    {
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        ASSERT_TRUE(mapserver && mapserver->Running()) << "the servers did not start";
        // Real X input reaches only a client on the X display.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        app::Application().Reset();
        oldMessage = app::SetMessageHandler([this](const QString& t) { messages << t; });
        oldError = app::SetExceptionHandler(
            [this](std::exception_ptr e) { errors << app::ExceptionMessage(e); });
        ASSERT_TRUE(settingsDir.isValid());
        qputenv("FPC_SETTINGS_FILE", settingsDir.filePath(QStringLiteral("client.ini")).toUtf8());
        qputenv("FPC_APP_SERVER_PORT", QByteArray::number(server->Port()));
        qputenv("FPC_PHOTO_SERVER_PORT", QByteArray::number(server->PhotoPort()));
        qputenv("FPC_PUBLIC_DOCUMENTS", docs->path().toUtf8());
        core::SetCurrentSettings(core::Settings::Load());
    }
    void TearDown() override
    {
        components.reset();
        if (skip.isEmpty()) {
            app::SetMessageHandler(oldMessage);
            app::SetExceptionHandler(oldError);
        }
        app::Application().Reset();
    }

    // Runs xdotool on the virtual display and lets the client handle what it
    // sent while it runs.
    static void Xdo(const QStringList& _args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), _args);
        ASSERT_TRUE(p.waitForStarted(5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QApplication::processEvents();
    }
    static void ClickAt(const QPoint& _global)
    {
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(_global.x()),
             QString::number(_global.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    static void Click(QWidget* _w) { ClickAt(_w->mapToGlobal(_w->rect().center())); }
    static void Type(const QString& _text)
    {
        Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), _text});
    }
    void ClickMap(const QPointF& _at)
    {
        TGIS_ViewerWnd* map = w->Mapa;
        ClickAt(map->mapToGlobal(map->MapToScreen(GisPoint(_at.x(), _at.y()))));
    }

    // The client started and logged in by typing the demo operator's name and
    // password into the login dialog.
    void LogIn()
    {
        const support::SeedUser user = server->User(0);
        QTimer::singleShot(0, [user] {
            auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr) << "no login dialog";
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
            Click(dlg->edtUsuario);
            Type(user.name);
            Click(dlg->edtSenha);
            Type(user.password);
            Click(dlg->btnLogin);
        });
        components = app::CreateComponents();
        ASSERT_FALSE(app::Application().Terminated());
        w = components->frmPrincipal.get();
        w->setGeometry(0, 0, 1280, 800);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->Label2->text(), QStringLiteral("Usuario: ") + user.name);
    }

    // The parcel's box on the screen, with a pixel around it for the outline.
    QRect BoxOf(const wmsdemo::Parcel& _parcel) const
    {
        QRect box;
        for (const QPointF& p : _parcel.ring) {
            const QPoint at = w->Mapa->mapToGlobal(w->Mapa->MapToScreen(GisPoint(p.x(), p.y())));
            box = box.isNull() ? QRect(at, QSize(1, 1)) : box.united(QRect(at, QSize(1, 1)));
        }
        return box.adjusted(-1, -1, 1, 1);
    }
    // Pixels of the map's selection colour over a parcel on the root window,
    // leaving out where a neighbour's box lies (their outlines touch).
    int PickPixels(const wmsdemo::Parcel& _parcel, const wmsdemo::Parcel& _neighbour) const
    {
        QApplication::processEvents();
        const QImage root = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QRect box = BoxOf(_parcel), other = BoxOf(_neighbour);
        const QRgb pick = GisToQColor(w->Mapa->SelectionColor()).rgb();
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += !other.contains(x, y) && root.valid(x, y) && root.pixel(x, y) == pick;
        return n;
    }

    void PickProject(const QString& _name, int _id)
    {
        const int index = w->cbbProjetos->findText(_name);
        ASSERT_GE(index, 0) << _name.toStdString();
        Click(w->cbbProjetos);
        QAbstractItemView* view = w->cbbProjetos->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
        const QModelIndex item = view->model()->index(index, w->cbbProjetos->modelColumn());
        ClickAt(view->viewport()->mapToGlobal(view->visualRect(item).center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return DM->ServidorId() == _id; }, 5000))
            << "picked " << DM->ServidorId();
    }

    static inline QString skip;
    static inline QString display;
    static inline std::unique_ptr<QProcess> xvfb;
    static inline std::unique_ptr<support::ServerProcess> server;
    static inline std::unique_ptr<QTemporaryDir> serverSeed;
    static inline std::unique_ptr<QTemporaryDir> docs;
    static inline std::unique_ptr<QTemporaryDir> serviceDir;
    static inline std::unique_ptr<wmsdemo::MapServerProcess> mapserver;
    QTemporaryDir settingsDir;
    QStringList messages;
    QStringList errors;
    app::MessageHandler oldMessage;
    app::ExceptionHandler oldError;
    std::unique_ptr<app::Components> components;
    TfrmPrincipal* w = nullptr;
};

} // namespace

TEST_P(DemoCitiesEndToEnd, LoadPickAParcelOpenItsPhotoSaveAndMarkItDone)
{
    const int id = GetParam();
    const wmsdemo::CityData city = democities::DemoCity(kSeed, id);
    const QString db = server->DatabasePath();
    LogIn();
    ASSERT_FALSE(HasFatalFailure());
    PickProject(city.name, id);
    ASSERT_FALSE(HasFatalFailure());

    Click(w->btnCarregar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->Mapa->Items().Count() >= 2; }, 10000));
    EXPECT_EQ(w->Mapa->Items().Items(1)->Name().contains(QLatin1String("wms")), id == 3);

    // The parcel: its id in the column, its cut images (none yet) listed.
    const auto [firstId, parcelId] = democities::WalkParcels(kSeed, city);
    ASSERT_NE(democities::ParcelById(city, firstId), nullptr);
    ASSERT_NE(democities::ParcelById(city, parcelId), nullptr);
    const wmsdemo::Parcel& parcel = *democities::ParcelById(city, parcelId);
    const QString images =
        QStringLiteral("SELECT COUNT(*) FROM imagens_cortadas WHERE projeto_id = %1 AND "
                       "lote_id = %2")
            .arg(id)
            .arg(parcel.id);
    const int before = Ask(db, images).toInt();
    // The operator wheels in on the parcel, so that a photo point is more
    // than a pixel; then a first pick, then the parcel the test works on.
    const wmsdemo::Parcel& first = *democities::ParcelById(city, firstId);
    // A notch at a time, each seen before the next (a map that waits on its
    // WMS is busy while the next notch comes).
    const QPointF c = democities::Centre(parcel);
    for (int notch = 0; notch < 2; ++notch) {
        const double zoom = w->Mapa->Zoom();
        const QPoint at = w->Mapa->mapToGlobal(w->Mapa->MapToScreen(GisPoint(c.x(), c.y())));
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("4")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Mapa->Zoom() > zoom * 1.6; }, 5000))
            << w->Mapa->Zoom() << " after " << zoom;
    }
    ClickMap(democities::Centre(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return DM->LoteID() == first.id; }, 10000))
        << "picked " << DM->LoteID() << " " << errors.join(QLatin1Char(' ')).toStdString();
    ClickMap(democities::Centre(parcel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return DM->LoteID() == parcel.id; }, 10000))
        << "picked " << DM->LoteID() << " " << errors.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: %1").arg(parcel.id));
    EXPECT_EQ(w->ltwListaImgs->count(), before);
    if (id == 3) {
        // Through MapServer's GetFeatureInfo into the parcel work layer, a copy a click.
        ASSERT_NE(w->slcLayerLotes, nullptr);
        EXPECT_EQ(w->slcLayerLotes->Items().Count(), 2);
    }
    // The X server's screen shows the second pick in the selection colour, the first not.
    EXPECT_TRUE(QTest::qWaitFor([&] { return PickPixels(parcel, first) > 0; }, 5000));
    EXPECT_EQ(PickPixels(first, parcel), 0);

    // The photo point: its panorama shows, in its own photo's colour.
    const wmsdemo::Photo& photo = PhotoOf(city);
    ClickMap(photo.at);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return frmFoto360N->isVisible() && !DM->Imagem360().isNull(); }, 15000))
        << errors.join(QLatin1Char(' ')).toStdString()
        << messages.join(QLatin1Char(' ')).toStdString();
    const QColor shown = DM->Imagem360().pixelColor(512, 256);
    const QColor expected = FrameColour(photo.frame);
    EXPECT_LE(std::abs(shown.red() - expected.red()) + std::abs(shown.green() - expected.green()) +
                  std::abs(shown.blue() - expected.blue()),
              12)
        << photo.frame.toStdString();
    // Out of the way of the main window's buttons (no window manager places it).
    frmFoto360N->move(1300, 0);
    QApplication::processEvents();

    // "Salvar Nova": a new image stored for this parcel, and listed.
    Click(w->Button1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ask(db, images).toInt() == before + 1; }, 15000))
        << messages.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->ltwListaImgs->count() == before + 1; }, 5000));
    const QString stored =
        Ask(db, QStringLiteral("SELECT nome_foto FROM imagens_cortadas WHERE projeto_id = %1 AND "
                               "lote_id = %2 ORDER BY id DESC LIMIT 1")
                    .arg(id)
                    .arg(parcel.id));
    EXPECT_FALSE(w->ltwListaImgs->findItems(stored, Qt::MatchExactly).isEmpty())
        << stored.toStdString();

    // "Lote OK": the status stored for this parcel only.
    Click(w->Button3);
    const QString status =
        QStringLiteral("SELECT status FROM lotes WHERE projeto_id = %1 AND id = %2").arg(id);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Ask(db, status.arg(parcel.id)) == QLatin1String("ok"); }, 10000));
    EXPECT_NE(Ask(db, status.arg(first.id)), QLatin1String("ok"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cities, DemoCitiesEndToEnd, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& _info) {
                             return std::string(_info.param == 1   ? "Quabeno"
                                                : _info.param == 2 ? "Tessolin"
                                                                   : "Marvelo");
                         });
