// map-view: a map control holding a pixel layer (a generated aerial image) and
// two in-memory vector layers (parcels and photo points). Drag with the middle
// button, zoom with the wheel, click a parcel or point to select it.
//
//   gis_map_view                      interactive
//   gis_map_view --screenshot out.png drags, zooms and clicks by itself, saves the
//                                     control's picture and exits

#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisViewerWnd.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

QImage Aerial()
{
    QImage img(400, 300, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 400, 300);
    g.setColorAt(0, QColor(120, 150, 90));
    g.setColorAt(1, QColor(170, 160, 120));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(200, 200, 190), 6));
    for (int x = 0; x <= 400; x += 50)
        p.drawLine(x, 0, x, 300);
    for (int y = 0; y <= 300; y += 50)
        p.drawLine(0, y, 400, y);
    return img;
}

// Sends a synthetic mouse event straight to the widget; a release reports no buttons held, while a
// press or a move reports the button as held.
void Send(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPointF pos)
{
    QMouseEvent e(type, pos, w.mapToGlobal(pos), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

} // namespace

// Builds the window with the map above a status label, loads the three layers and wires drag and
// selection, then either runs interactively or plays a scripted session and saves the window's
// picture.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString screenshot;
    // Stops one short of the last argument so the flag always has a value after it; a flag given
    // last is ignored, and if it is repeated the last path wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--screenshot"))
            screenshot = QString::fromLocal8Bit(argv[i + 1]);

    QWidget window;
    window.setWindowTitle(QStringLiteral("map-view"));
    auto* layout = new QVBoxLayout(&window);
    auto* map = new TGIS_ViewerWnd(&window);
    auto* status = new QLabel(QStringLiteral("Click a parcel or a photo point"), &window);
    layout->addWidget(map, 1);
    layout->addWidget(status);
    window.resize(900, 640);

    // Pixel layer: 400 x 300 map units at the origin.
    auto aerial = std::make_unique<TGIS_LayerPixel>();
    aerial->SetName(QStringLiteral("aerial"));
    // The extent matches the image size, so each pixel covers one map unit.
    aerial->SetImage(Aerial(), GisExtent(0, 0, 400, 300));
    map->Add(std::move(aerial));

    // Parcels: a block of lots between the streets, clear fill, red outline.
    auto lots = std::make_unique<TGIS_LayerVector>();
    lots->SetName(QStringLiteral("foto_fachada"));
    lots->SetCachedPaint(false);
    lots->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
    lots->Params().Area().SetOutlineColor(TGIS_Color::Red);
    lots->Params().Area().SetOutlineWidth(-2);
    lots->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
    int id = 1;
    // Two 17 by 38 lots per 50-unit block, at x offsets 6 and 25 and y offset 6, stay clear of the
    // 6-wide street lines; eight columns by six rows give 96 lots with ids 1 to 96, numbered down
    // each column first.
    for (int bx = 0; bx < 400; bx += 50)
        for (int by = 0; by < 300; by += 50)
            for (int k = 0; k < 2; ++k) {
                TGIS_Shape* s = lots->CreateShape(TGIS_ShapeType::Polygon);
                const double x0 = bx + 6 + k * 19, y0 = by + 6;
                s->AddPart();
                s->AddPoint({x0, y0});
                s->AddPoint({x0 + 17, y0});
                s->AddPoint({x0 + 17, y0 + 38});
                s->AddPoint({x0, y0 + 38});
                s->SetField(QStringLiteral("id"), core::Variant(id++));
            }
    map->Add(std::move(lots));

    // Photo points along the streets, red markers.
    auto photos = std::make_unique<TGIS_LayerVector>();
    photos->SetName(QStringLiteral("foto_360"));
    photos->SetCachedPaint(false);
    photos->Params().Marker().SetColor(TGIS_Color::Red);
    photos->Params().Marker().SetStyle(TGIS_MarkerStyle::Circle);
    photos->AddField(QStringLiteral("frame"), TGIS_FieldType::String, 1, 0);
    // Eight points at x = 25, 75, up to 375 on the street line y = 150, each with a frame name
    // built from its x.
    for (int x = 25; x < 400; x += 50) {
        TGIS_Shape* s = photos->CreateShape(TGIS_ShapeType::Point);
        s->AddPoint({double(x), 150});
        s->SetField(QStringLiteral("frame"), core::Variant(QStringLiteral("frame_%1").arg(x)));
    }
    map->Add(std::move(photos));

    // The main window's handling: middle button drags, left button selects.
    QObject::connect(map, &TGIS_ViewerWnd::MouseDown,
                     [map, status](Qt::MouseButton b, Qt::KeyboardModifiers, double x, double y) {
                         // A middle press switches to drag mode on that button; the MouseUp
                         // handler below switches back.
                         if (b == Qt::MiddleButton) {
                             map->SetMode(TGIS_ViewerMode::Drag);
                             map->SetModeMouseButton(Qt::MiddleButton);
                             return;
                         }
                         // Only a left click in select mode on a non-empty map that is not
                         // painting goes on to select.
                         if (b != Qt::LeftButton || map->IsEmpty() || map->InPaint() ||
                             map->Mode() != TGIS_ViewerMode::Select)
                             return;
                         const TGIS_Point g = map->ScreenToMap(QPoint(qRound(x), qRound(y)));
                         // The search tolerance is 5 divided by the current zoom, so in map units
                         // it changes with the zoom level.
                         TGIS_Shape* s = map->Locate(g, 5 / map->Zoom());
                         if (!s) {
                             status->setText(QStringLiteral("Nothing near the click"));
                             return;
                         }
                         // The layer's selection is cleared before this shape's flag is flipped.
                         s->Layer()->DeselectAll();
                         s->SetIsSelected(!s->IsSelected());
                         // The photo layer's name contains 360, so it reports its frame; the
                         // parcels report their id.
                         const QString field = s->Layer()->Name().contains(QLatin1String("360"))
                                                   ? QStringLiteral("frame")
                                                   : QStringLiteral("id");
                         status->setText(
                             QStringLiteral("%1: %2 = %3")
                                 .arg(s->Layer()->Name(), field, s->GetFieldEx(field).AsString()));
                     });
    // After a middle-button drag, select mode and the left button are restored.
    QObject::connect(map, &TGIS_ViewerWnd::MouseUp,
                     [map](Qt::MouseButton b, Qt::KeyboardModifiers, double, double) {
                         if (b == Qt::MiddleButton) {
                             map->SetMode(TGIS_ViewerMode::Select);
                             map->SetModeMouseButton(Qt::LeftButton);
                         }
                     });

    window.show();
    map->FullExtent();
    if (screenshot.isEmpty())
        return app.exec();

    // A zero timer runs once the event loop has started; the lambda captures main's locals by
    // reference, which stay alive because app.exec() below runs inside main.
    QTimer::singleShot(0, [&] {
        // Zoom in one notch around a block, drag the map, then pick a parcel.
        const QPointF c(map->width() / 2.0, map->height() / 2.0);
        // An angle delta of 120 is one wheel notch, sent at the centre of the control.
        QWheelEvent wheel(c, map->mapToGlobal(c), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(map, &wheel);
        // A middle-button press, a move 60 pixels right and 20 down with the button held, then a
        // release.
        Send(*map, QEvent::MouseButtonPress, Qt::MiddleButton, c);
        Send(*map, QEvent::MouseMove, Qt::MiddleButton, c + QPointF(60, 20));
        Send(*map, QEvent::MouseButtonRelease, Qt::MiddleButton, c + QPointF(60, 20));
        // Map point (115, 175) lies in the block with bx = 100 and by = 150, inside its first lot
        // spanning x 106 to 123 and y 156 to 194, whose id is 2 × 12 + 3 × 2 + 1 = 31; it is
        // converted to the screen after the zoom and the drag.
        const QPoint lot = map->MapToScreen({115, 175});
        Send(*map, QEvent::MouseButtonPress, Qt::LeftButton, QPointF(lot));
        Send(*map, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(lot));
        // Pending events such as repaints are handled before the window is grabbed.
        QApplication::processEvents();
        window.grab().save(screenshot);
        app.quit();
    });
    return app.exec();
}
