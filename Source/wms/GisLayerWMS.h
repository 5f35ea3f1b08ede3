#pragma once

// TGIS_LayerWMS: the map viewer's layer of a WMS service. Every drawing asks
// the service for an image of the visible part and draws it; a map point is
// answered with the service's description of the feature there (GeoJSON text).
// The layer is opened from a service address or from a connector file
// (".giswp" in INI form, ".gislayer" in XML form) and registers itself with the
// layer registry as "GP-GISWP".

#include "GisFileWMS.h"
#include "gis/GisBitmap.h"
#include "gis/GisLayerPixel.h"

#include <memory>
#include <optional>

class TGIS_LayerWMS : public TGIS_LayerPixel
{
public:
    TGIS_LayerWMS();
    ~TGIS_LayerWMS() override;
    QString ClassName() const override { return QStringLiteral("TGIS_LayerWMS"); }

    /// Takes the system only when the service has a box in it; the extent then
    /// becomes the service's extent in it.
    void SetCS(const TGIS_CSCoordinateSystem* _value) override;
    bool DrawEx(const TGIS_Extent& _extent) override;
    bool Alive() override;
    bool PreRecognize(const QString& _path, QString& _new_path) const override;
    bool GetBitmap(const TGIS_Extent& _extent, TGIS_Bitmap& _bitmap, int _width,
                   int _height) override;

    /// The service's GeoJSON text of the feature at a map point (viewer's system);
    /// "" when the point is off the layer or the service does not answer.
    QString GetFeatureInfo(const TGIS_Point& _point);
    /// The legend image of one service layer; null when the service has none.
    std::unique_ptr<TGIS_Bitmap> GetLegendImage(const QString& _layer);

    QString UserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString& _value) { FUserAgent = _value; }
    QString ProxyUrl() const { return FProxyUrl; }
    void SetProxyUrl(const QString& _value) { FProxyUrl = _value; }
    /// The last address sent, without credentials.
    QString LastUrl() const { return oWMS ? oWMS->LastUrl() : QString(); }
    core::TStringList& UseLayers() { return FUseLayers; }
    int ForcedSRS() const { return FForcedSRS; }
    void SetForcedSRS(int _value) { FForcedSRS = _value; }
    const core::TStringList& FoundLayers() const { return FAllLayers; }
    const core::TStringList& FoundSRS() const { return FAllSRS; }
    const core::TStringList& FoundImageFormats() const { return FAllImageFormats; }
    qint64 TransmittedBytes() const { return oWMS ? oWMS->TransmittedBytes() : 0; }
    int PPI() const { return FPPI; }
    void SetPPI(int _value) { FPPI = _value; }
    bool IgnoreInternalURI() const { return FIgnoreInternalURI; }
    void SetIgnoreInternalURI(bool _value) { FIgnoreInternalURI = _value; }
    QString ServiceVerion() const { return oWMS ? oWMS->ServiceVersion() : QString(); }

    /// The service object (null until opened); tests and the main window read it.
    TGIS_FileWMS* Service() const { return oWMS.get(); }
    /// The GetMap format chosen at open.
    QString ImageFormat() const { return sImageFormat; }
    /// The decoded image of the last GetMap (null until one was decoded).
    TGIS_LayerPixel* LastImage() const { return oImage.get(); }

protected:
    void OpenInternal() override;

private:
    /// Reads the connector file or the address into the service settings.
    void ReadServiceSettings();
    void ChooseCoordinateSystem();
    void BuildSubLayers();
    /// Path as messages show it: without credentials.
    QString ShownPath() const;
    /// Whether the service did not answer and the operator has not acted on the
    /// map since.
    bool Unanswered() const;
    void NoteAnswer(const TGIS_HttpResponse& _answer);

    core::TStringList FUseLayers;
    core::TStringList FAllLayers;
    core::TStringList FAllSRS;
    core::TStringList FAllImageFormats;
    int FForcedSRS = 0;
    int FPPI = 96;
    bool FIgnoreInternalURI = false;
    QString FUserAgent;
    QString FProxyUrl;
    std::unique_ptr<TGIS_FileWMS> oWMS;
    std::unique_ptr<TGIS_LayerPixel> oImage;
    QString sImageFormat;
    QString cInfo;
    QString cCopyright;
    QString sPath;
    QString sFullInfo;
    int iTimeOut = 40000;
    int iMaxWidth = -1;
    int iMaxHeight = -1;
    bool bAxisOrderIgnored = false;
    bool bAxisOrderReversed = false;
    /// The viewer's count of operator actions when the service last did not answer.
    std::optional<quint64> FUnansweredSince;
};

/// True once the layer is registered as "GP-GISWP" (at start-up). A program
/// that reaches the layer only through the layer registry calls it, so that
/// the linker keeps the registration.
bool GisLayerWMSRegistered();

namespace gis::detail {
/// The keys of a WMS connector as name=value lines: the text itself when it is
/// one of name=value lines, else the file's section "GIS Layer" (INI form) or
/// element "Connector" (XML form). Empty when the file cannot be read.
core::TStringList ReadWmsConnector(const QString& _path);
} // namespace gis::detail
