#pragma once

// The client started against a reference server and logged in, for the main
// window's tests: the window shown, its map, and helpers that add layers and
// click at map points.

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
#include "support/Images.h"
#include "support/ServerProcess.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace principaltest {

inline TGIS_Shape* AddPoint(TGIS_LayerVector& l, double x, double y, const QString& frame)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Point);
    s->AddPart();
    s->AddPoint({x, y});
    s->SetField(QStringLiteral("frame"), frame);
    return s;
}

inline TGIS_Shape* AddSquare(TGIS_LayerVector& l, double x, double y, const core::Variant& id)
{
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Polygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{x, y}, TGIS_Point{x + 10, y}, TGIS_Point{x + 10, y + 10},
                         TGIS_Point{x, y + 10}, TGIS_Point{x, y}})
        s->AddPoint(p);
    s->SetField(QStringLiteral("id"), id);
    return s;
}

inline std::unique_ptr<TGIS_LayerVector> Layer(const QString& name, TGIS_FieldType type,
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
        support::TestApplication();
        server = std::make_unique<support::ServerProcess>();
        server->Start(QStringLiteral(FPC_TEST_DATA_DIR "/seed.json"));
        // The seed's photo point, which the photo server hands out.
        QFile photo(server->PhotoDir() + QStringLiteral("/quabeno_0001.png"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(support::Png(256, 128, qRgb(10, 120, 200)));
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        app::Application().Reset();
        oldMessage = app::SetMessageHandler([this](const QString& t) { messages << t; });
        oldError = app::SetExceptionHandler(
            [this](std::exception_ptr e) { errors << app::ExceptionMessage(e); });
        ASSERT_TRUE(dir.isValid());
        qputenv("FPC_SETTINGS_FILE", dir.filePath(QStringLiteral("client.ini")).toUtf8());
        qputenv("FPC_APP_SERVER_PORT", QByteArray::number(server->Port()));
        qputenv("FPC_PHOTO_SERVER_PORT", QByteArray::number(server->PhotoPort()));
        qputenv("FPC_PUBLIC_DOCUMENTS", dir.path().toUtf8());
        core::SetCurrentSettings(core::Settings::Load());

        const support::SeedUser user = server->User(0);
        QTimer::singleShot(0, [user] {
            auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr) << "no login dialog";
            dlg->edtUsuario->setText(user.name);
            dlg->edtSenha->setText(user.password);
            QTest::mouseClick(dlg->btnLogin, Qt::LeftButton);
        });
        components = app::CreateComponents();
        ASSERT_FALSE(app::Application().Terminated());
        w = components->frmPrincipal.get();
        w->resize(800, 600);
        w->show();
        QApplication::processEvents();
        map = w->Mapa;
    }
    void TearDown() override
    {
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
        for (int i = 0; i < w->cbbProjetos->count(); ++i) {
            w->cbbProjetos->setCurrentIndex(i);
            if (DM->ServidorId() == id)
                return;
        }
        FAIL() << "no project " << id;
    }
    // Loads the project of the given id ("Carregar") from a project file
    // without layers of its own; the test adds them.
    void LoadWithoutLayers(int id)
    {
        QFile project(
            dir.filePath(TfrmPrincipal::ProjectFileOf(id).section(QLatin1Char('\\'), -1)));
        ASSERT_TRUE(project.open(QIODevice::WriteOnly));
        project.write("<GIS><Viewer><CS><EPSG>31983</EPSG></CS></Viewer><Layers/></GIS>");
        project.close();
        SelectProject(id);
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    }
    // Shows the map at zoom 1 with (0, 0) on the whole pixel Origin().
    void CentreAtOrigin()
    {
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
        QTest::mouseClick(map, button, {}, Origin() + QPoint(x, -y));
    }

    static inline std::unique_ptr<support::ServerProcess> server;
    QTemporaryDir dir;
    QStringList messages;
    QStringList errors;
    app::MessageHandler oldMessage;
    app::ExceptionHandler oldError;
    std::unique_ptr<app::Components> components;
    TfrmPrincipal* w = nullptr;
    TGIS_ViewerWnd* map = nullptr;
};

} // namespace principaltest
