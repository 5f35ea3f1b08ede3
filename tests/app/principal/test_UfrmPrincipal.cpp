/*
 * Exercises the main window: its layout and map settings, project file lookup by id, click picking
 * of photo points and parcels, mouse-button modes, wheel zoom, the top-bar buttons and repeated
 * loads. Each test builds layers through the fixture's helpers and centres the map on the origin
 * with CentreAtOrigin. It then clicks at pixel offsets from the centre with ClickAt. The errors
 * list gathers the messages raised during a test, so an empty list means the action reported
 * nothing.
 */
#include "PrincipalFixture.h"

using namespace principaltest;

namespace {

TEST_F(PrincipalTest, WindowHasItsCaptionControlsAndMapSettings)
{
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Vestrila de Voridiz"));
    EXPECT_EQ(w->lytMenuPrincipal->height(), 65);
    EXPECT_EQ(w->Informacoes->width(), 257);
    EXPECT_EQ(w->imgRecorte->height(), 156);
    // The viewer is looked up by object name and must be the very object the fixture drives as
    // map.
    EXPECT_EQ(w->findChild<TGIS_ViewerWnd*>(QStringLiteral("Mapa")), map);
    EXPECT_FALSE(w->Legenda->isVisible());
    EXPECT_FALSE(w->lytSubMenu->isVisible());
    EXPECT_EQ(map->ProgressiveUpdate(), 2500);
    EXPECT_FALSE(map->IncrementalPaint());
    EXPECT_FALSE(map->KeepScale());
    EXPECT_EQ(map->Color(), TGIS_Color::White);
    EXPECT_EQ(map->SelectionColor(), TGIS_Color::OrangeRed);
    // The label joins a fixed prefix with the name of the server's first user.
    EXPECT_EQ(w->Label2->text(), QStringLiteral("Usuario: ") + server->User(0).name);
    // The first show listed the seed's projects.
    EXPECT_EQ(w->cbbProjetos->count(), 4);
}

TEST_F(PrincipalTest, ProjectFilesByIdInThePublicDocumentsFolder)
{
    const QString docs = core::CurrentSettings().PublicDocuments();
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(1), docs + QStringLiteral("\\quabeno3.gisproject"));
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(2), docs + QStringLiteral("\\tessolin.gisproject"));
    EXPECT_EQ(TfrmPrincipal::ProjectFileOf(3), docs + QStringLiteral("\\marvelo.gisproject"));
    // Only ids 1 to 3 have a project file; 4 and 0 give an empty path.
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
    // The point found is also marked selected in its layer.
    EXPECT_TRUE(points->Items().Items(0)->IsSelected());
}

TEST_F(PrincipalTest, TiesGoToTheUpperLayerOtherwiseTheNearerShape)
{
    SelectProject(1);
    map->Add(Layer(QStringLiteral("baixo_360"), TGIS_FieldType::String, QStringLiteral("frame")));
    map->Add(Layer(QStringLiteral("cima_360"), TGIS_FieldType::String, QStringLiteral("frame")));
    auto* lower = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    auto* upper = static_cast<TGIS_LayerVector*>(map->Items().Items(1));
    // a (lower layer) and b (upper layer) are both 2 px from a click at the origin, so that click
    // is a tie.
    TGIS_Shape* a = AddPoint(*lower, 2, 0, QStringLiteral("a"));
    TGIS_Shape* b = AddPoint(*upper, -2, 0, QStringLiteral("b"));
    // c sits 1 px from a click at 41 and d sits 2 px from it, so the nearer shape wins even though
    // d is on the upper layer.
    TGIS_Shape* c = AddPoint(*lower, 40, 0, QStringLiteral("c"));
    AddPoint(*upper, 43, 0, QStringLiteral("d"));
    CentreAtOrigin();

    ClickAt(0, 0);
    EXPECT_EQ(w->LayerAtual(), b);
    ClickAt(41, 0);
    EXPECT_EQ(w->LayerAtual(), c);
    // Picking c must leave a unselected, even though a is on the same layer.
    EXPECT_FALSE(a->IsSelected());
}

TEST_F(PrincipalTest, ParcelClickSetsTheParcelAndListsItsImages)
{
    LoadWithoutLayers(1);
    // A text field, as GeoJSON parcels may have it, holding one good id.
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::String, QStringLiteral("id")));
    auto* parcels = static_cast<TGIS_LayerVector*>(map->Items().Items(0));
    // The squares start at x -5, 50 and 100, so clicks at 0, 55 and 105 each land in one: ids
    // "101", "abc" and empty.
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
        // Each bad id yields exactly one error, which names the "id" field.
        ASSERT_EQ(errors.size(), 1) << x;
        EXPECT_TRUE(errors[0].contains(QLatin1String("\"id\""))) << errors[0].toStdString();
        EXPECT_EQ(DM->LoteID(), 101);
        EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 101"));
        // The busy cursor must be restored even when the click fails.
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

    // A right click neither picks a shape nor sets a parcel.
    ClickAt(0, 0, Qt::RightButton);
    EXPECT_EQ(w->LayerAtual(), nullptr);
    EXPECT_EQ(DM->LoteID(), 0);

    const QPoint centre(map->width() / 2, map->height() / 2);
    const TGIS_Point before = map->Center();
    // Pressing the middle button switches the viewer to drag mode bound to that button, and
    // releasing it restores select mode on the left button.
    QTest::mousePress(map, Qt::MiddleButton, {}, centre);
    EXPECT_EQ(map->Mode(), TGIS_ViewerMode::Drag);
    EXPECT_EQ(map->ModeMouseButton(), Qt::MiddleButton);
    QTest::mouseMove(map, centre + QPoint(20, 0));
    QTest::mouseRelease(map, Qt::MiddleButton, {}, centre + QPoint(20, 0));
    // At zoom 1 a drag of 20 px to the right moves the centre 20 map units to the left.
    EXPECT_NEAR(map->Center().X, before.X - 20, 1e-9);
    EXPECT_EQ(map->Mode(), TGIS_ViewerMode::Select);
    EXPECT_EQ(map->ModeMouseButton(), Qt::LeftButton);
    EXPECT_EQ(DM->LoteID(), 0);
}

TEST_F(PrincipalTest, WheelZoomsByFiveThirdsAndBackAndIsIgnoredOnAnEmptyMap)
{
    bool handled = false;
    // On a map with no layers the wheel is left unhandled.
    w->MapaMouseWheel({}, 120, QPoint(10, 10), handled);
    EXPECT_FALSE(handled);

    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    CentreAtOrigin();
    const QPoint at(map->width() / 4, map->height() / 3);
    // The map point under the cursor before the zoom must stay under it after the zoom, because
    // the zoom is anchored at the cursor.
    const TGIS_Point anchor = map->ScreenToMap(at);
    w->MapaMouseWheel({}, 120, at, handled);
    EXPECT_TRUE(handled);
    EXPECT_NEAR(map->Zoom(), 5.0 / 3.0, 1e-12);
    EXPECT_NEAR(map->ScreenToMapF(at.x(), at.y()).X, anchor.X, 1e-9);
    // A notch the other way divides by the same factor: 5/3 times 3/5 gives back 1.
    w->MapaMouseWheel({}, -120, at, handled);
    EXPECT_NEAR(map->Zoom(), 1.0, 1e-12);
}

TEST_F(PrincipalTest, TopBarLoteRevisarTogglesTheSubMenuAndLoteOkRepaintsOnePixelCloser)
{
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    CentreAtOrigin();
    // Button4 is checkable, and each click toggles both its check state and the sub-menu.
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    EXPECT_TRUE(w->lytSubMenu->isVisible());
    EXPECT_TRUE(w->Button4->isChecked());
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    EXPECT_FALSE(w->lytSubMenu->isVisible());

    LoadWithoutLayers(1);
    map->Add(Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
    CentreAtOrigin();
    // With parcel 101 set, Button3 raises the zoom by exactly 1, reports no error and restores the
    // cursor.
    DM->SetLoteID(101);
    const double zoom = map->Zoom();
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_NEAR(map->Zoom(), zoom + 1, 1e-12);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(PrincipalTest, LoadOfAnIdWithoutProjectFileKeepsOnePairOfEmptyWorkLayers)
{
    // An id above 3 opens no project file.
    SelectProject(7);
    // Each round adds a field and a shape to the parcel layer, so a later load has something to
    // throw away.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(w->btnCarregar, Qt::LeftButton);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_NE(w->slcLayerLotes, nullptr);
        w->slcLayerLotes->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
        AddSquare(*w->slcLayerLotes, 0, 0, 301);
    }
    // A third load must replace the work layers rather than stack them: one foto_fachada and one
    // foto_360, both empty.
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
    // The parcel layer draws as red outlines with no fill, the point markers are red, and the
    // parcel layer is painted without a cache.
    EXPECT_EQ(w->slcLayerLotes->Params().Area().Pattern(), TGIS_BrushStyle::Clear);
    EXPECT_EQ(w->slcLayerLotes->Params().Area().OutlineColor(), TGIS_Color::Red);
    EXPECT_EQ(w->slcLayerPontos->Params().Marker().Color(), TGIS_Color::Red);
    EXPECT_FALSE(w->slcLayerLotes->CachedPaint());
}

} // namespace
