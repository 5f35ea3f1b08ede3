// The requests of the WMS client: their texts, the address they go to, the
// axis order of the box, and the one road every request travels.

#include "GisFileWMS.h"
#include "core/Streams.h"
#include "core/Text.h"

namespace gis::detail {

namespace {

// Builds the BBOX value as XMin,YMin,XMax,YMax, or as YMin,XMin,YMax,XMax when _axisReversed is
// set; each number goes through WmsNumberText. For XMin 10, YMin 50, XMax 20, YMax 60, the
// reversed order lists 50, 10, 60, 20.
QString Box(const TGIS_Extent& _e, bool _axisReversed)
{
    const double a = _axisReversed ? _e.YMin : _e.XMin;
    const double b = _axisReversed ? _e.XMin : _e.YMin;
    const double c = _axisReversed ? _e.YMax : _e.XMax;
    const double d = _axisReversed ? _e.XMax : _e.YMax;
    return WmsNumberText(a) + QLatin1Char(',') + WmsNumberText(b) + QLatin1Char(',') +
           WmsNumberText(c) + QLatin1Char(',') + WmsNumberText(d);
}

QString Int(int _v)
{
    return QString::number(_v);
}

// The request texts keep values as they are ("image/png; mode=24bit"); on the
// wire, bytes that an address cannot hold are percent-encoded.
QString WireAddress(const QString& _url)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    // The URL is walked byte by byte over its UTF-8 form, so a non-ASCII character becomes one
    // escape per byte: é becomes %C3%A9, and a space becomes %20. '%' is not in the set, so
    // escapes already in the text pass through unchanged.
    for (const char ch : _url.toUtf8()) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F || b == '"' || b == '<' || b == '>' || b == '\\' || b == '^' ||
            b == '`' || b == '{' || b == '|' || b == '}') {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        } else {
            out += QLatin1Char(char(b));
        }
    }
    return out;
}

bool AtLeast130(const QString& _version)
{
    // The version text is compared as a string against "1.3.0", so this is true for "1.3.0" and
    // for any text that sorts after it.
    return QString::compare(_version, QStringLiteral("1.3.0")) >= 0;
}

// Some services leave the feature's geometry out unless asked (and allowed by
// their administrator); the others ignore a parameter they do not know.
const QString kWithGeometry = QStringLiteral("&WITH_GEOMETRY=TRUE");

} // namespace

// Picks where a request goes. The advertised Get address is used unless _ignoreURI is set or no
// such entry exists, in which case _path is used. An advertised localhost address also gives way
// to _path when _path is not itself on localhost, since localhost reaches only the machine making
// the request.
QString T_wmsCapabilities::BaseAddress(const core::TStringList& _methods, const QString& _path,
                                       bool _ignoreURI) const
{
    const QString get = _ignoreURI ? QString() : _methods.Values(QStringLiteral("Get"));
    if (get.isEmpty())
        return _path;
    if (get.contains(QLatin1String("://localhost")) &&
        !_path.contains(QLatin1String("://localhost")))
        return _path;
    return get;
}

TGIS_HttpResponse T_wmsCapabilities::GetMap(const QString& _path, const QString& _version,
                                            const TGIS_Extent& _extent, const QString& _format,
                                            const QString& _srs, int _width, int _height,
                                            const QString& _styles, const QString& _layers,
                                            bool _ignoreURI, bool _axisReversed)
{
    // sVersion is what later calls such as AxisOrderSwapped read, while the request text itself
    // carries _version.
    sVersion = sPredefinedVersion.isEmpty() ? _version : sPredefinedVersion;
    // sSRSName supplies the parameter name for the system. sPredefinedParams is pasted directly
    // before LAYERS=, so a nonempty value must end with '&' to keep the parameters apart.
    const QString text = QStringLiteral("VERSION=") + _version +
                         QStringLiteral("&SERVICE=WMS&REQUEST=GetMap&BBOX=") +
                         Box(_extent, _axisReversed) + QStringLiteral("&FORMAT=") + _format +
                         QStringLiteral("&WIDTH=") + Int(_width) + QStringLiteral("&HEIGHT=") +
                         Int(_height) + QLatin1Char('&') + sSRSName + QLatin1Char('=') + _srs +
                         QStringLiteral("&TRANSPARENT=TRUE&STYLES=") + _styles + QLatin1Char('&') +
                         sPredefinedParams + QStringLiteral("LAYERS=") + _layers;
    const QString address = MergeRequestUrl(text, BaseAddress(oGetMapMethods, _path, _ignoreURI));
    // An address equal to the last one that succeeded is not sent again, and the caller gets a
    // default-constructed response. The layer then keeps drawing the image it already has.
    if (address == oldGet)
        return TGIS_HttpResponse();
    TGIS_HttpResponse answer = Fetch(address, sUserName, sUserPass);
    // Only an answer that came through keeps the same request from going out
    // again; after a failure the next drawing asks anew.
    oldGet = answer.Status == 200 ? address : QString();
    return answer;
}

TGIS_HttpResponse T_wmsCapabilities::GetFeatureInfo(const QString& _path, const QString& _version,
                                                    const TGIS_Extent& _extent,
                                                    const QString& _format, const QString& _srs,
                                                    int _width, int _height, const QString& _layers,
                                                    const QString& _qlayers,
                                                    const QString& _info_fmt, int _fea_cnt, int _i,
                                                    int _j, bool _ignoreURI, bool _axisReversed)
{
    sVersion = sPredefinedVersion.isEmpty() ? _version : sPredefinedVersion;
    // For _i 120 and _j 45 on version 1.3.0 the pixel part reads &X=120&Y=45&I=120&J=45.
    QString pixel = QStringLiteral("&X=") + Int(_i) + QStringLiteral("&Y=") + Int(_j);
    // 1.3.0 servers read the pixel from I and J; X and Y stay for older ones.
    if (AtLeast130(_version))
        pixel += QStringLiteral("&I=") + Int(_i) + QStringLiteral("&J=") + Int(_j);
    const QString text =
        sPredefinedParams + QStringLiteral("VERSION=") + _version +
        QStringLiteral("&SERVICE=WMS&REQUEST=GetFeatureInfo&BBOX=") + Box(_extent, _axisReversed) +
        QStringLiteral("&FORMAT=") + _format + QStringLiteral("&WIDTH=") + Int(_width) +
        QStringLiteral("&HEIGHT=") + Int(_height) + QLatin1Char('&') + sSRSName + QLatin1Char('=') +
        _srs + QStringLiteral("&INFO_FORMAT=") + _info_fmt + QStringLiteral("&FEATURE_COUNT=") +
        Int(_fea_cnt) + pixel + QStringLiteral("&LAYERS=") + _layers +
        QStringLiteral("&QUERY_LAYERS=") + _qlayers + kWithGeometry;
    const QString address =
        MergeRequestUrl(text, BaseAddress(oGetFeatureMethods, _path, _ignoreURI));
    // Feature queries are never checked against oldGet and never change it, so repeating the same
    // query sends it again.
    return Fetch(address, sUserName, sUserPass);
}

TGIS_HttpResponse T_wmsCapabilities::Fetch(const QString& _url, const QString& _user,
                                           const QString& _pass, qint64 _maxBytes)
{
    // The address shown to the user is stored after RedactCredentials, before the fetch starts, so
    // it reflects the latest attempt even if that attempt fails.
    sLastUrl = RedactCredentials(_url);
    // Credentials belong to the service the user named: not to hosts that its
    // document names, and not to a proxy prefix that would receive them.
    const bool own = sProxyUrl.isEmpty() && UrlOrigin(_url) == UrlOrigin(sPath);
    // The layer pointer is copied into the busy callback when the fetch starts. While the fetch
    // runs, HourglassShake decides whether to abort; with no layer the callback never aborts.
    TGIS_Layer* layer = oLayer;
    const TGIS_HttpBusyEvent busy = [layer](qint64, qint64, bool& _abort) {
        if (layer)
            _abort = layer->HourglassShake();
    };
    // The proxy prefix is joined to the URL before encoding, so WireAddress escapes the whole
    // string, proxy part included.
    TGIS_HttpResponse answer = TGIS_WebUtils::HttpFetch(
        WireAddress(sProxyUrl + _url), nullptr, busy, true, iTimeOut, sUserAgent, QString(),
        own ? _user : QString(), own ? _pass : QString(), _maxBytes);
    // iBytes adds the size of every received body, whatever its status.
    if (answer.Stream)
        iBytes += answer.Stream->Size();
    return answer;
}

} // namespace gis::detail

using gis::detail::T_wmsCapabilities;

bool TGIS_FileWMS::AxisOrderSwapped() const
{
    // Swapped axes are detected only for version 1.3.0 or later, with a known system that is EPSG
    // 4326 or reports reversed coordinates. FAxisOrderIgnored cancels the detection and
    // FAxisOrderReversed inverts what remains. Detected, not ignored, with reversed set gives
    // false; not detected with reversed set gives true.
    bool a = false;
    if (oLayer && !GisIsUnknownCS(oLayer->CS()) &&
        QString::compare(wmsCapabilities->sVersion, QStringLiteral("1.3.0")) >= 0) {
        const TGIS_CSCoordinateSystem* cs = oLayer->CS();
        a = cs->EPSG() == 4326 || cs->ReversedCoordinates();
    }
    return (a && !FAxisOrderIgnored) != FAxisOrderReversed;
}

QString TGIS_FileWMS::MakeUrl(const QString& _query, const QString& _path) const
{
    return MergeRequestUrl(_query, _path);
}

TGIS_HttpResponse TGIS_FileWMS::GetMap(const TGIS_Extent& _extent, const QString& _format,
                                       int _width, int _height, const QStringList& _layers,
                                       const QStringList& _styles)
{
    T_wmsCapabilities& r = *wmsCapabilities;
    // Each predefined setting overrides what the caller or the capabilities supply: version over
    // sVersion, styles over _styles, format over _format. With no layers named, every layer in
    // oAllLayers is asked; with no selected system, EPSG:4326 is used.
    const QString version = PredefinedVersion().isEmpty() ? r.sVersion : PredefinedVersion();
    const QString layers = EncodeLayerList(_layers.isEmpty() ? r.oAllLayers.List() : _layers);
    QString styles = _styles.isEmpty() ? QString() : EncodeLayerList(_styles);
    if (!r.sPredefinedStyles.isEmpty())
        styles = r.sPredefinedStyles;
    const QString format = PredefinedFormat().isEmpty() ? _format : PredefinedFormat();
    const QString srs = FSelectedSRS.isEmpty() ? QStringLiteral("EPSG:4326") : FSelectedSRS;
    return r.GetMap(r.sPath, version, _extent, format, srs, _width, _height, styles, layers,
                    FIgnoreInternalURI, AxisOrderSwapped());
}

TGIS_HttpResponse TGIS_FileWMS::GetFeatureInfo(const TGIS_Extent& _extent, const QString& _format,
                                               int _width, int _height, const QStringList& _layers,
                                               const QString& _infoFmt, int _feaCnt, int _i, int _j)
{
    T_wmsCapabilities& r = *wmsCapabilities;
    const QString version = PredefinedVersion().isEmpty() ? r.sVersion : PredefinedVersion();
    const QString format = PredefinedFormat().isEmpty() ? _format : PredefinedFormat();
    const QString srs = FSelectedSRS.isEmpty() ? QStringLiteral("EPSG:4326") : FSelectedSRS;
    const QString layers = EncodeLayerList(_layers.isEmpty() ? r.oAllLayers.List() : _layers);
    // QUERY_LAYERS comes only from the names passed in, each kept if the tree marks it queryable.
    // With an empty _layers, LAYERS falls back to all layers while QUERY_LAYERS stays empty.
    QStringList queryable;
    for (const QString& name : _layers)
        if (r.IsLayerQueryAble(r.oLayersHierarchy.get(), name))
            queryable.append(name);
    // With no info format given, the first format the capabilities list is used; if none is
    // listed, the parameter is sent empty.
    QString info = _infoFmt;
    if (info.isEmpty() && r.oFeaFormat.Count() > 0)
        info = r.oFeaFormat[0];
    return r.GetFeatureInfo(r.sPath, version, _extent, format, srs, _width, _height, layers,
                            EncodeLayerList(queryable), info, _feaCnt, _i, _j, FIgnoreInternalURI,
                            AxisOrderSwapped());
}

TGIS_HttpResponse TGIS_FileWMS::GetLegendImage(const QString& _layer)
{
    // The legend URL stored for the named layer is fetched. An unknown layer, or a std::exception
    // thrown by the fetch, both end in a default-constructed response.
    std::unique_ptr<TGIS_WMSLayer> lyr = FindLayer(_layer, nullptr);
    if (!lyr)
        return TGIS_HttpResponse();
    try {
        return wmsCapabilities->Fetch(lyr->Legend, wmsCapabilities->sUserName,
                                      wmsCapabilities->sUserPass);
    } catch (const std::exception&) {
        return TGIS_HttpResponse();
    }
}
