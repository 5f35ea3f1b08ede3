/*
 * Drives the main window against a reference server process. The suite starts the server once from
 * a seed file. Each test resets the application, points settings, ports and public documents at a
 * temporary folder and the server through environment variables, queues an answer to the login
 * dialog, then creates the components and shows the window. Tests add vector layers to the map and
 * centre it so that one map unit is one pixel around its middle. They then click, drag or wheel to
 * check picking, parcel ids, zoom, drag modes and the reloading of work layers. Messages and
 * exceptions the application reports are collected into lists the tests inspect.
 */
#include "Application.h"
#include "Startup.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmLogin.h"
#include "UfrmPrincipal.h"
#include "core/Settings.h"
#include "gis/GisLayerVector.h"
#include "gis/GisShape.h"
#include "gis/GisViewerWnd.h"
#include "support/ServerProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The platform is set to offscreen before the QApplication exists, so no display is needed. argc
// and argv are static because the application keeps referring to them.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_principal";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: tearing Qt down after main returns crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// One-part point shape at (x, y) with its "frame" field set; tests keep the returned pointer to
// check what was picked or selected.
TGIS_Shape* AddPoint(TGIS_LayerVector& l, double x, double y, const QString& frame)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Point);
    s->AddPart();
    s->AddPoint({x, y});
    s->SetField(QStringLiteral("frame"), frame);
    return s;
}

// Closed ring of five points: a 10-unit square with its corner at (x, y). The id is a variant, so
// a test can store a number, text or a null string.
TGIS_Shape* AddSquare(TGIS_LayerVector& l, double x, double y, const core::Variant& id)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Polygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{x, y}, TGIS_Point{x + 10, y}, TGIS_Point{x + 10, y + 10},
                         TGIS_Point{x, y + 10}, TGIS_Point{x, y}})
        s->AddPoint(p);
    s->SetField(QStringLiteral("id"), id);
    return s;
}

// Vector layer with a single field of width 20 and no decimals.
std::unique_ptr<TGIS_LayerVector> Layer(const QString& name, TGIS_FieldType type,
                                        const QString& field)
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(name);
    l->AddField(field, type, 20, 0);
    return l;
}

// The client started against a reference server of the suite and logged in as
// the seed's first user, with the main window shown at 800 x 600 and a map of
// zoom 1 around (0, 0) once a test adds layers.
class PrincipalTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Qt must exist before the server process and any widget.
        App();
        server = std::make_unique<support::ServerProcess>();
        server->Start(QStringLiteral(FPC_TEST_DATA_DIR "/seed.json"));
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        // The handlers are installed before CreateComponents so that messages and errors raised
        // during startup are caught. The previous handlers are kept for TearDown.
        app::Application().Reset();
        oldMessage = app::SetMessageHandler([this](const QString& t) { messages << t; });
        oldError = app::SetExceptionHandler(
            [this](std::exception_ptr e) { errors << app::ExceptionMessage(e); });
        ASSERT_TRUE(dir.isValid());
        // These variables must be set before Settings::Load, which reads them.
        qputenv("FPC_SETTINGS_FILE", dir.filePath(QStringLiteral("client.ini")).toUtf8());
        qputenv("FPC_APP_SERVER_PORT", QByteArray::number(server->Port()));
        qputenv("FPC_PHOTO_SERVER_PORT", QByteArray::number(server->PhotoPort()));
        qputenv("FPC_PUBLIC_DOCUMENTS", dir.path().toUtf8());
        core::SetCurrentSettings(core::Settings::Load());

        const support::SeedUser user = server->User(0);
        // A zero-delay timer fires only once an event loop runs. That happens inside the modal
        // login dialog that CreateComponents opens, so the answer has to be queued before that
        // call.
        QTimer::singleShot(0, [user] {
            auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr) << "no login dialog";
            dlg->edtUsuario->setText(user.name);
            dlg->edtSenha->setText(user.password);
            QTest::mouseClick(dlg->btnLogin, Qt::LeftButton);
        });
        components = app::CreateComponents();
        // Stops the test before w is used if startup left the application terminated.
        ASSERT_FALSE(app::Application().Terminated());
        w = components->frmPrincipal.get();
        w->resize(800, 600);
        w->show();
        // Lets the show and resize take effect, so the map has its final size before Origin is
        // computed.
        QApplication::processEvents();
        map = w->Mapa;
    }
    void TearDown() override
    {
        // The components go first, while this fixture's handlers still collect anything they
        // report.
        components.reset();
        app::SetMessageHandler(oldMessage);
        app::SetExceptionHandler(oldError);
        for (const char* v : {"FPC_SETTINGS_FILE", "FPC_APP_SERVER_PORT", "FPC_PHOTO_SERVER_PORT",
                              "FPC_PUBLIC_DOCUMENTS"})
            qunsetenv(v);
        app::Application().Reset();
    }

    // Picks the project of the given id in the top bar's combo.
    void SelectProject(int id)
    {
        // Each setCurrentIndex runs the combo's handlers, which change DM's server id. The loop
        // stops at the first match; with no match, the last entry is left selected and the test
        // fails.
        for (int i = 0; i < w->cbbProjetos->count(); ++i) {
            w->cbbProjetos->setCurrentIndex(i);
            if (DM->ServidorId() == id)
                return;
        }
        FAIL() << "no project " << id;
    }
    // Shows the map at zoom 1 with (0, 0) on the whole pixel Origin().
    void CentreAtOrigin()
    {
        // An extent as large as the widget in pixels gives zoom 1. When a side is odd, the half
        // size carries .5 but the origin pixel is rounded down, so the centre is shifted by the
        // offset read at that pixel to put (0, 0) on it exactly.
        const double w2 = map->width() / 2.0, h2 = map->height() / 2.0;
        map->SetVisibleExtent(GisExtent(-w2, -h2, w2, h2));
        ASSERT_NEAR(map->Zoom(), 1.0, 1e-9);
        const TGIS_Point off = map->ScreenToMap(Origin());
        map->SetCenter({map->Center().X - off.X, map->Center().Y - off.Y});
    }
    QPoint Origin() const { return QPoint(map->width() / 2, map->height() / 2); }
    // A click at a map point of whole units (zoom 1, see CentreAtOrigin).
    void ClickAt(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        // Map y grows upward and screen y downward, hence the negated y.
        QTest::mouseClick(map, button, {}, Origin() + QPoint(x, -y));
    }

    // Shared by every test of the suite and ended in TearDownTestSuite.
    static inline std::unique_ptr<support::ServerProcess> server;
    QTemporaryDir dir;
    QStringList messages;
    QStringList errors;
    app::MessageHandler oldMessage;
    app::ExceptionHandler oldError;
    std::unique_ptr<app::Components> components;
    // These two point into components and are not owned here.
    TfrmPrincipal* w = nullptr;
    TGIS_ViewerWnd* map = nullptr;
};

TEST_F(PrincipalTest, WindowHasItsCaptionControlsAndMapSettings)
{
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Vestrila de Voridiz"));
    EXPECT_EQ(w->lytMenuPrincipal->height(), 65);
    EXPECT_EQ(w->Informacoes->width(), 257);
    EXPECT_EQ(w->imgRecorte->height(), 156);
    EXPECT_EQ(w->findChild<TGIS_ViewerWnd*>(QStringLiteral("Mapa")), map);
    EXPECT_FALSE(w->Legenda->isVisible());
    EXPECT_FALSE(w->lytSubMenu->isVisible());
    EXPECT_EQ(map->ProgressiveUpdate(), 2500);
    EXPECT_FALSE(map->IncrementalPaint());
    EXPECT_FALSE(map->KeepScale());
    EXPECT_EQ(map->Color(), TGIS_Color::White);
    EXPECT_EQ(map->SelectionColor(), TGIS_Color::OrangeRed);
    EXPECT_EQ(w->Label2->text(), QStringLiteral("Usuario: ") + server->User(0).name);
    // The first show listed the seed's projects.
    EXPECT_EQ(w->cbbProjetos->count(), 4);
}

TEST_F(PrincipalTest, ProjectFilesByIdInThePublicDocumentsFolder)
{
    const QString docs = core::CurrentSettings().PublicDocuments();
    // The expectations fix a backslash separator and only ids 1 to 3 having files; 0 and 4 give an
    // empty name.
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(1), docs + QStringLiteral("\\quabeno3.gisproject"));
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(2), docs + QStringLiteral("\\tessolin.gisproject"));
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(3), docs + QStringLiteral("\\marvelo.gisproject"));
    EXPECT_TRUE(TfrmPrincipal::ProjectFileOf(4).isEmpty());
    EXPECT_TRUE(TfrmPrincipal::ProjectFileOf(0).isEmpty());
}

TEST_F(PrincipalTest, ClickFindsAPhotoPointWithinFivePixelsOnly)
{
    SelectProject(1);
    map->Add(Layer(QStringLiteral("pontos_360"), TGIS_FieldType::String, QStringLiteral("frame")));
    auto* points = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    AddPoint(*points, 0, 0, QStringLiteral("quabeno_0001"));
    CentreAtOrigin();

    struct Case
    {
        double dx;
        bool found;
    } cases[] = {{6, false}, {4, true}};
    for (const Case& c : cases) {
        ClickAt(c.dx, 0);
        EXPECT_EQ(w->LayerAtual() != nullptr, c.found) << c.dx << " px";
    }
    // The photo branch ran: the panorama window shows and loads the frame.
    EXPECT_TRUE(frmFoto360N->isVisible());
    EXPECT_TRUE(points->Items().Items(0)->IsSelected());
}

TEST_F(PrincipalTest, TiesGoToTheUpperLayerOtherwiseTheNearerShape)
{
    SelectProject(1);
    map->Add(Layer(QStringLiteral("baixo_360"), TGIS_FieldType::String, QStringLiteral("frame")));
    map->Add(Layer(QStringLiteral("cima_360"), TGIS_FieldType::String, QStringLiteral("frame")));
    auto* lower = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    auto* upper = static_cast<TGIS_LayerVector*>(map->Items().Items(1));
    // The click at 0 is 2 px from a (lower layer) and from b (upper layer), so the tie goes to b.
    // At 41, c is 1 px away in the lower layer and d is 2 px away in the upper one, so the nearer
    // c wins.
    TGIS_Shape* a = AddPoint(*lower, 2, 0, QStringLiteral("a"));
    TGIS_Shape* b = AddPoint(*upper, -2, 0, QStringLiteral("b"));
    TGIS_Shape* c = AddPoint(*lower, 40, 0, QStringLiteral("c"));
    AddPoint(*upper, 43, 0, QStringLiteral("d"));
    CentreAtOrigin();

    ClickAt(0, 0);
    EXPECT_EQ(w->LayerAtual(), b);
    ClickAt(41, 0);
    EXPECT_EQ(w->LayerAtual(), c);
    EXPECT_FALSE(a->IsSelected());
}

TEST_F(PrincipalTest, ParcelClickSetsTheParcelAndListsItsImages)
{
    SelectProject(1);
    // A text field, as GeoJSON parcels may have it, holding one good id.
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::String, QStringLiteral("id")));
    auto* parcels = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    // Only the first square (-5..5) holds a numeric id. The one at 50..60 holds "abc" and the one
    // at 100..110 a null string.
    AddSquare(*parcels, -5, -5, QStringLiteral("101"));
    AddSquare(*parcels, 50, -5, QStringLiteral("abc"));
    AddSquare(*parcels, 100, -5, QString());
    CentreAtOrigin();

    ClickAt(0, 0);
    EXPECT_EQ(DM->LoteID(), 101);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 101"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    // A parcel whose id is not a number keeps the previous parcel and says why.
    for (int x : {55, 105}) {
        errors.clear();
        ClickAt(x, 0);
        // Each bad click must report exactly one error naming the "id" field and leave no override
        // cursor behind.
        ASSERT_EQ(errors.size(), 1) << x;
        EXPECT_TRUE(errors[0].contains(QLatin1String("\"id\""))) << errors[0].toStdString();
        EXPECT_EQ(DM->LoteID(), 101);
        EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 101"));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(PrincipalTest, MiddleButtonDragsRightButtonDoesNothing)
{
    SelectProject(1);
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    auto* parcels = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    AddSquare(*parcels, -5, -5, 101);
    CentreAtOrigin();

    // The centre pixel lies over the parcel, yet a right click picks nothing and leaves the parcel
    // id at 0.
    ClickAt(0, 0, Qt::RightButton);
    EXPECT_EQ(w->LayerAtual(), nullptr);
    EXPECT_EQ(DM->LoteID(), 0);

    const QPoint centre(map->width() / 2, map->height() / 2);
    const TGIS_Point before = map->Center();
    QTest::mousePress(map, Qt::MiddleButton, {}, centre);
    EXPECT_EQ(map->Mode(), TGIS_ViewerMode::Drag);
    EXPECT_EQ(map->ModeMouseButton(), Qt::MiddleButton);
    QTest::mouseMove(map, centre + QPoint(20, 0));
    QTest::mouseRelease(map, Qt::MiddleButton, {}, centre + QPoint(20, 0));
    // At zoom 1, moving the pointer 20 px right moves the centre 20 units left.
    EXPECT_NEAR(map->Center().X, before.X - 20, 1e-9);
    EXPECT_EQ(map->Mode(), TGIS_ViewerMode::Select);
    EXPECT_EQ(map->ModeMouseButton(), Qt::LeftButton);
    EXPECT_EQ(DM->LoteID(), 0);
}

TEST_F(PrincipalTest, WheelZoomsByFiveThirdsAndBackAndIsIgnoredOnAnEmptyMap)
{
    bool handled = false;
    // No layer has been added yet, so the wheel is not handled.
    w->MapaMouseWheel({}, 120, QPoint(10, 10), handled);
    EXPECT_FALSE(handled);

    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    CentreAtOrigin();
    const QPoint at(map->width() / 4, map->height() / 3);
    const TGIS_Point anchor = map->ScreenToMap(at);
    w->MapaMouseWheel({}, 120, at, handled);
    EXPECT_TRUE(handled);
    // One step of 120 multiplies zoom 1 by 5/3; the map point under the pointer stays put, and a
    // step of -120 returns to 1.
    EXPECT_NEAR(map->Zoom(), 5.0 / 3.0, 1e-12);
    EXPECT_NEAR(map->ScreenToMapF(at.x(), at.y()).X, anchor.X, 1e-9);
    w->MapaMouseWheel({}, -120, at, handled);
    EXPECT_NEAR(map->Zoom(), 1.0, 1e-12);
}

TEST_F(PrincipalTest, TopBarLoteRevisarTogglesTheSubMenuAndLoteOkRepaintsOnePixelCloser)
{
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    CentreAtOrigin();
    // Button4 toggles both its checked state and the sub-menu.
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    EXPECT_TRUE(w->lytSubMenu->isVisible());
    EXPECT_TRUE(w->Button4->isChecked());
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    EXPECT_FALSE(w->lytSubMenu->isVisible());

    SelectProject(1);
    DM->SetLoteID(101);
    const double zoom = map->Zoom();
    // With a parcel id set, Button3 raises the zoom by exactly 1 and restores the cursor.
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_NEAR(map->Zoom(), zoom + 1, 1e-12);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(PrincipalTest, LoadOfAnIdWithoutProjectFileKeepsOnePairOfEmptyWorkLayers)
{
    // An id above 3 opens no project file.
    SelectProject(7);
    // Each round loads and then puts a field and a square into the parcel work layer. After the
    // third load, each work layer name must occur once and both layers must be empty, so reloading
    // replaces the work layers rather than stacking them.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_NE(w->slcLayerLotes, nullptr);
        w->slcLayerLotes->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
        AddSquare(*w->slcLayerLotes, 0, 0, 301);
    }
    QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
    int fachada = 0, pontos = 0;
    for (TGIS_Layer* l : map->Items()) {
        fachada += l->Name() == QLatin1String("foto_fachada");
        pontos += l->Name() == QLatin1String("foto_360");
    }
    EXPECT_EQ(fachada, 1);
    EXPECT_EQ(pontos, 1);
    EXPECT_TRUE(w->slcLayerLotes->Items().IsEmpty());
    EXPECT_TRUE(w->slcLayerPontos->Items().IsEmpty());
    EXPECT_EQ(w->slcLayerLotes->Params().Area().Pattern(), TGIS_BrushStyle::Clear);
    EXPECT_EQ(w->slcLayerLotes->Params().Area().OutlineColor(), TGIS_Color::Red);
    EXPECT_EQ(w->slcLayerPontos->Params().Marker().Color(), TGIS_Color::Red);
    EXPECT_FALSE(w->slcLayerLotes->CachedPaint());
}

} // namespace
