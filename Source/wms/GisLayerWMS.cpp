// The WMS layer's drawing, feature info, legends and system switch.

#include "GisLayerWMS.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewerInterface.h"

#include <QStringDecoder>
#include <algorithm>
#include <limits>

using gis::detail::RedactCredentials;

namespace {

int Round(double _v)
{
    return core::RoundHalfEvenToInt(_v);
}

// Scales a size (and optionally a pixel) down to fit the largest tile, keeping
// the aspect ratio; nothing changes for a size that fits.
void FitTile(int& _w, int& _h, const TGIS_IntPair& _tile, int* _x = nullptr, int* _y = nullptr)
{
    if (_w <= 0 || _h <= 0 || (_w <= _tile.X && _h <= _tile.Y))
        return;
    // A tile limit of no pixels leaves nothing to ask.
    if (_tile.X <= 0 || _tile.Y <= 0) {
        _w = _h = 0;
        return;
    }
    // A 4000 x 2000 request against a 2048 x 2048 tile gives f = min(0.512, 1.024) = 0.512. The
    // size becomes 2048 x 1024, and a pixel at x 1000 moves to 512.
    const double f = std::min(double(_tile.X) / _w, double(_tile.Y) / _h);
    _w = Round(_w * f);
    _h = Round(_h * f);
    if (_x)
        *_x = Round(*_x * f);
    if (_y)
        *_y = Round(*_y * f);
}

} // namespace

namespace {

// The unit's registration with the layer registry. It sits beside the class's
// constructor, so every program that uses the class registers it.
const bool gRegistered = [] {
    // This runs during static initialization, before main, as the unit's globals are set up.
    RegisterLayer(
        QStringLiteral("GP-GISWP"), QStringLiteral("Protocol Layer Connector"),
        [] { return std::make_unique<TGIS_LayerWMS>(); }, QStringLiteral(".giswp;.gislayer"),
        TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Protocol,
        TGIS_RegisteredOperations{TGIS_RegisteredOperationType::Read}, false);
    return true;
}();

} // namespace

bool GisLayerWMSRegistered()
{
    return gRegistered;
}

TGIS_LayerWMS::TGIS_LayerWMS() : FUserAgent(GisUserAgent(QStringLiteral("gisWP")))
{
    // Persistent is added to whatever subtype set the base constructor left.
    TGIS_LayerSubTypeSet sub = SubType();
    sub.Include(TGIS_LayerSubType::Persistent);
    SetSubType(sub);
}

TGIS_LayerWMS::~TGIS_LayerWMS() = default;

QString TGIS_LayerWMS::ShownPath() const
{
    return RedactCredentials(Path());
}

void TGIS_LayerWMS::SetCS(const TGIS_CSCoordinateSystem* _value)
{
    // A null system is ignored. The switch happens only when the service declares a box for
    // "EPSG:<code>"; otherwise the layer's system and extent stay unchanged.
    if (!_value)
        return;
    const QString srs = QStringLiteral("EPSG:") + QString::number(_value->EPSG());
    if (!oWMS || !oWMS->VerifySRS(srs))
        return;
    // The selected system is stored first, so the extent computed afterwards uses boxes for the
    // new system.
    oWMS->SetSelectedSRS(srs);
    TGIS_LayerPixel::SetCS(_value);
    SetExtent(oWMS->GetExtent(srs));
}

bool TGIS_LayerWMS::DrawEx(const TGIS_Extent& _extent)
{
    if (!IsVisible(_extent))
        return false;
    // Without sublayers, every layer the service lists is asked, with no styles. With sublayers,
    // only the active ones are asked, with styles in the same order as their names.
    QStringList layers = FAllLayers.List();
    QStringList styles;
    if (SubLayers()) {
        layers.clear();
        for (TGIS_Layer* sub : *SubLayers())
            if (sub->Active()) {
                layers.append(sub->Name());
                styles.append(sub->Params().Style());
            }
    }
    // With nothing active, the layer turns itself off and still reports success.
    if (layers.isEmpty()) {
        SetActive(false);
        return true;
    }
    auto* viewer = Viewer();
    if (!viewer || !oWMS)
        return false;
    const int canvasW = viewer->ViewerParent()->ControlCanvasWidth();
    const int canvasH = viewer->ViewerParent()->ControlCanvasHeight();
    // The bitmap size is taken from the canvas only while both values are zero.
    if (FBitWidth == 0 && FBitHeight == 0) {
        FBitWidth = canvasW;
        FBitHeight = canvasH;
    }

    // Layer units per pixel, from the visible extent's width in both systems.
    const TGIS_Extent v = viewer->VisibleExtent();
    const TGIS_Extent u = UnprojectExtent(v);
    const TGIS_Extent p = ProjectExtent(u);
    double pixel = 0;
    if (v.Width() > 0 && !u.IsEmpty() && u.Width() > 0 && !p.IsEmpty()) {
        // A canvas 1000 wide, with p as wide as v, gives w1 = 1000; an unprojected width of 0.5
        // then gives 0.0005 layer units per pixel. Forcing w1 to at least 1 keeps the division
        // defined.
        int w1 = Round(canvasW * (p.Width() / v.Width()));
        if (w1 <= 0)
            w1 = 1;
        pixel = u.Width() / w1;
    }

    // The requested box is the visible extent cut to the layer's projected extent, unrotated,
    // unprojected into layer units, and then cut to the layer's own extent.
    const TGIS_Extent box = CommonExtent(
        UnprojectExtent(viewer->UnrotatedExtent(CommonExtent(v, ProjectedExtent()))), Extent());
    int w = 0, h = 0;
    if (box.Width() > 0 && box.Height() > 0 && pixel > 0) {
        // Sizes beyond any image are cut to the int range before the tile limit.
        const double limit = std::numeric_limits<int>::max() / 1024.0;
        w = Round(std::min(box.Width() / pixel, limit));
        h = Round(std::min(box.Height() / pixel, limit));
    }
    const double rendererPPI = Renderer() ? Renderer()->PPI() : 0;
    // Scales the size by FPPI over the renderer's PPI using 64-bit products: 800 pixels at FPPI
    // 192 with a renderer at 96 give 1600.
    if (FPPI > 0 && rendererPPI > 0) {
        w = int(qint64(w) * FPPI / qint64(rendererPPI));
        h = int(qint64(h) * FPPI / qint64(rendererPPI));
    }
    FitTile(w, h, MaxTileSize());

    QString error;
    QString errorTemplate;
    // A size of 10 pixels or fewer on either side sends nothing and raises no error; the image
    // already held is drawn as it is.
    if (w > 10 && h > 10 && Unanswered()) {
        // Asked again once the operator acts on the map, not at every repaint.
        errorTemplate = GIS_RS_ERR_SERVERTIMEOUT;
        error = ShownPath();
    } else if (w > 10 && h > 10) {
        TGIS_HttpResponse answer = oWMS->GetMap(box, sImageFormat, w, h, layers, styles);
        // A newer paint took over: nothing went wrong, the old image stays.
        if (answer.Stopped)
            answer.Stream.reset();
        NoteAnswer(answer);
        if (answer.Stream) {
            // Statuses 2 and 3 are reported as a timeout, while 401, 404 and 503 each get their
            // own message. A body with any other status is tried as an image.
            switch (answer.Status) {
            case 2:
            case 3:
                errorTemplate = GIS_RS_ERR_SERVERTIMEOUT;
                error = ShownPath();
                break;
            case 401:
                errorTemplate = GIS_RS_ERR_SERVERAUTH;
                error = ShownPath();
                break;
            case 404:
                errorTemplate = GIS_RS_ERR_SERVERNOTRECOGNIZED;
                error = ShownPath();
                break;
            case 503:
                errorTemplate = GIS_RS_ERR_SERVERERROR;
                error = ShownPath();
                break;
            default: {
                // The decoder is chosen from the response's MIME type. If none fits, or opening
                // throws core::Exception, the body is rewound and shown as error text, and only a
                // successful open replaces oImage.
                std::unique_ptr<TGIS_LayerPixel> image =
                    GisCreateImageLayer(GisMimeKind(answer.ContentType));
                bool decoded = false;
                if (image) {
                    try {
                        image->SetUseConfig(false);
                        image->SetRenderer(Renderer());
                        image->SetStream(answer.Stream.get());
                        image->Open();
                        // The stream belongs to answer, which ends with this call, so the image
                        // layer lets go of it once Open has read it.
                        image->SetStream(nullptr);
                        image->SetViewer(Viewer());
                        image->SetExtent(box);
                        image->SetCS(CS());
                        image->RecalcProjectedExtent();
                        image->SetParentLayer(this);
                        oImage = std::move(image);
                        decoded = true;
                    } catch (const core::Exception&) {
                        decoded = false;
                    }
                }
                if (!decoded) {
                    answer.Stream->SetPosition(0);
                    errorTemplate = GIS_RS_ERR_SERVERERROR;
                    error = gis::detail::ReadableBody(answer.Stream->ReadAll());
                }
            }
            }
            // An answer that could not be drawn must not stop the next drawing
            // from asking again.
            if (!errorTemplate.isEmpty())
                oWMS->ForgetLastGetMap();
        }
    }

    bool result = false;
    // Any image held, new or earlier, is drawn before an error is raised, so a failed request
    // leaves the last good picture on screen.
    if (Active() && oImage) {
        oImage->SetRenderer(Renderer());
        FBandsCount = oImage->BandsCount();
        oImage->Params().Assign(Params());
        oImage->DrawEx(_extent);
        result = true;
    }
    SetFileInfo(sFullInfo + QStringLiteral("\r\nLastUrl:\r\n") + oWMS->LastUrl());
    if (!errorTemplate.isEmpty())
        throw EGIS_Exception(errorTemplate, error, 0);
    return result;
}

QString TGIS_LayerWMS::GetFeatureInfo(const TGIS_Point& _point)
{
    auto* viewer = Viewer();
    if (!viewer || !oWMS)
        return QString();
    const int canvasW = viewer->ViewerParent()->ControlCanvasWidth();
    const int canvasH = viewer->ViewerParent()->ControlCanvasHeight();
    const QPoint a = viewer->MapToScreen(_point);
    const TGIS_Extent c = CommonExtent(ProjectedExtent(), viewer->VisibleExtent());
    // The pixel is counted from the top-left corner of the part of the layer that is visible.
    const QPoint t = viewer->MapToScreen(GisPoint(c.XMin, c.YMax));
    int x = a.x() - t.x();
    int y = a.y() - t.y();

    const TGIS_Extent u = UnprojectExtent(viewer->UnrotatedExtent(viewer->VisibleExtent()));
    const TGIS_Extent b = CommonExtent(u, Extent());
    int w = 0, h = 0;
    if (b.Width() > 0 && b.Height() > 0 && u.Width() > 0 && u.Height() > 0) {
        // The image size is the canvas size scaled by the layer's share of the visible extent: a
        // canvas 1000 wide with the layer covering half the visible width gives 500.
        w = Round(canvasW * b.Width() / u.Width());
        h = Round(canvasH * b.Height() / u.Height());
    }
    // The same tile limit used for drawing also scales the queried pixel, so it still points at
    // the same place.
    FitTile(w, h, MaxTileSize(), &x, &y);
    if (w <= 10 || h <= 10)
        return QString();

    // FUseLayers is rebuilt only when sublayers exist; otherwise its earlier contents are asked.
    if (SubLayers()) {
        FUseLayers.Clear();
        for (TGIS_Layer* sub : *SubLayers())
            if (sub->Active())
                FUseLayers.Add(sub->Name());
    }
    // Asks for JSON and at most one feature.
    TGIS_HttpResponse answer = oWMS->GetFeatureInfo(b, sImageFormat, w, h, FUseLayers.List(),
                                                    QStringLiteral("application/json"), 1, x, y);
    NoteAnswer(answer);
    // Any status other than 200, or a missing body, gives an empty string.
    if (answer.Status != 200 || !answer.Stream)
        return QString();
    answer.Stream->SetPosition(0);
    const QByteArray body = answer.Stream->ReadAll();
    // Decoded as it is: a leading U+FEFF stays.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(body);
}

bool TGIS_LayerWMS::Unanswered() const
{
    // True while the operator action count still equals the one stored at the last unanswered
    // request; the next action makes drawing ask again.
    return FUnansweredSince && Viewer() && *FUnansweredSince == Viewer()->OperatorActions();
}

void TGIS_LayerWMS::NoteAnswer(const TGIS_HttpResponse& _answer)
{
    // Status 2 without a stop of our own: refused, or no answer in time.
    if (_answer.Status == 2 && !_answer.Stopped && Viewer())
        FUnansweredSince = Viewer()->OperatorActions();
    else if (_answer.Status != 0 && !_answer.Stopped)
        FUnansweredSince.reset();
}

std::unique_ptr<TGIS_Bitmap> TGIS_LayerWMS::GetLegendImage(const QString& _layer)
{
    if (!oWMS)
        return nullptr;
    TGIS_HttpResponse answer = oWMS->GetLegendImage(_layer);
    // Only a 200 answer with a body is loaded into a bitmap.
    if (answer.Status != 200 || !answer.Stream)
        return nullptr;
    auto bitmap = std::make_unique<TGIS_Bitmap>();
    answer.Stream->SetPosition(0);
    bitmap->LoadFromStream(*answer.Stream);
    return bitmap;
}

bool TGIS_LayerWMS::GetBitmap(const TGIS_Extent& _extent, TGIS_Bitmap& _bitmap, int _width,
                              int _height)
{
    if (!oImage)
        return false;
    FBandsCount = oImage->BandsCount();
    // Both this and Alive delegate to the last decoded image; before any image exists, GetBitmap
    // gives false.
    return oImage->GetBitmap(_extent, _bitmap, _width, _height);
}

bool TGIS_LayerWMS::Alive()
{
    return oImage ? oImage->Alive() : TGIS_LayerPixel::Alive();
}

bool TGIS_LayerWMS::PreRecognize(const QString& _path, QString& _new_path) const
{
    // The base class must accept the path first. After that, either the connector's Storage key
    // equals "WMS", or the URL's SERVICE parameter equals it after ASCII upper-casing, so
    // service=wms also matches.
    if (!TGIS_LayerPixel::PreRecognize(_path, _new_path))
        return false;
    const core::TStringList keys = gis::detail::ReadWmsConnector(_path);
    if (keys.Values(QStringLiteral("Storage")) == QLatin1String("WMS"))
        return true;
    return core::UpperCaseAscii(gis::detail::UrlParameter(_path, QStringLiteral("SERVICE"))) ==
           QLatin1String("WMS");
}
