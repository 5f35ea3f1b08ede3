#pragma once

// The WMS service as the WMS layer sees it: the capabilities document read into
// a tree of service layers, the presets the user wrote into the service address,
// the requests (GetCapabilities, GetMap, GetFeatureInfo, legends) and the
// queries on the tree. TGIS_FileWMS is the public face; the reader behind it
// (gis::detail::T_wmsCapabilities) holds the document and builds the requests.

#include "GisXmlDoc.h"
#include "core/StringList.h"
#include "gis/GisCS.h"
#include "gis/GisLayer.h"
#include "gis/GisTypes.h"
#include "gis/GisWebUtils.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

/// A self-contained description of one service layer (or of the whole tree);
/// whoever asked for it owns it.
class TGIS_WMSLayer : public TGIS_ObjectDisposable
{
public:
    QString Name;
    QString Title;
    QString Info;
    TGIS_Extent LatLonBBox = GisNoWorld();
    std::vector<std::unique_ptr<TGIS_WMSLayer>> SubLayers;
    QString CRS;
    TGIS_Extent CRSBBox = GisNoWorld();
    QString Legend;
    QString Style;
    double MinScaleDenominator = 0;
    double MaxScaleDenominator = 0;
};

namespace gis::detail {

struct T_wmsBoundingBox
{
    TGIS_Extent boundingBox = GisNoWorld();
    QString srs;
};

struct T_wmsLayerLegend
{
    QString format;
    QString url;
};

/// One node of the service's layer tree.
class T_wmsLayer : public TGIS_ObjectDisposable
{
public:
    int level = -1;
    T_wmsLayer* parent = nullptr; ///< not owned; null for the root and level 0
    bool isqueryable = false;
    /// The element carried a queryable attribute of its own (inheritance applies
    /// only where it did not).
    bool hasQueryable = false;
    QString title;
    QString info;
    QString name;
    QStringList srs;
    TGIS_Extent latLonBndBox = GisNoWorld();
    std::vector<std::unique_ptr<T_wmsLayer>> subLayers;
    std::vector<std::unique_ptr<T_wmsBoundingBox>> boundingBox;
    T_wmsLayerLegend legend;
    QStringList styles;
    double minScale = 0;
    double maxScale = 0;
};

/// The reader: document, presets, tree and request state of one service.
class T_wmsCapabilities : public TGIS_ObjectDisposable
{
public:
    /// Deepest nesting of Layer elements read; deeper documents are refused.
    static constexpr int MaxLayerDepth = 64;
    /// Largest capabilities document read, in bytes, from a service or a stream
    /// alike: reading stops there. 64 MiB unless set; 0 or less restores that.
    static qint64 MaxDocumentSize();
    static void SetMaxDocumentSize(qint64 _bytes);

    explicit T_wmsCapabilities(TGIS_Layer* _layer);
    ~T_wmsCapabilities() override;

    static void TestPath(const QString& _path, bool& _has_getcap, bool& _has_getmap);
    void GetCapabilities(const QString& _path);
    void Parse(core::TStream* _xml);
    void ParsePredefined();

    TGIS_HttpResponse GetMap(const QString& _path, const QString& _version,
                             const TGIS_Extent& _extent, const QString& _format,
                             const QString& _srs, int _width, int _height, const QString& _styles,
                             const QString& _layers, bool _ignoreURI, bool _axisReversed);
    TGIS_HttpResponse GetFeatureInfo(const QString& _path, const QString& _version,
                                     const TGIS_Extent& _extent, const QString& _format,
                                     const QString& _srs, int _width, int _height,
                                     const QString& _layers, const QString& _qlayers,
                                     const QString& _info_fmt, int _fea_cnt, int _i, int _j,
                                     bool _ignoreURI, bool _axisReversed);
    /// Sends one request through the proxy prefix with the reader's agent and
    /// time-out. Credentials go only to the service's own host and never through
    /// a proxy prefix.
    TGIS_HttpResponse Fetch(const QString& _url, const QString& _user, const QString& _pass,
                            qint64 _maxBytes = 0);
    /// Lets the next GetMap go out even when its address equals the last one (the
    /// last answer could not be used).
    void ForgetLastGetMap() { oldGet.clear(); }

    // Tree queries.
    static T_wmsLayer* FindLayerByName(T_wmsLayer* _layer, const QString& _name);
    /// FindLayerByName from the root, through the index built while reading.
    T_wmsLayer* LayerByName(const QString& _name) const;
    bool IsLayerQueryAble(T_wmsLayer* _layer, const QString& _name) const;
    QString GetLayerPath(T_wmsLayer* _layer, const QString& _name) const;
    TGIS_Extent GetMaxBndBox(const T_wmsLayer* _layer, const QString& _srs) const;
    TGIS_Extent GetMaxLatLonBndBox(const T_wmsLayer* _layer) const;
    QString FindDefaultLayer() const;
    void Dump(const T_wmsLayer* _layer, core::TStringList& _list, core::TStringList& _hier,
              core::TStringList& _cat) const;

    // State (read by TGIS_FileWMS and by tests).
    std::unique_ptr<TGIS_XMLDocument> xDoc;
    QString sProxyUrl;
    QString oldGet;
    QString sTitle, sAbstract, sFees, sAccess;
    int iMaxWidth = 1999;
    int iMaxHeight = 1999;
    core::TStringList oImageFormats;
    core::TStringList oFeaFormat;
    QString sVersion;
    QString sPath;
    QString sError;
    /// Why the capabilities could not be fetched (a 0170..0173 message without
    /// credentials); empty when they were, or when nothing was asked.
    QString sFetchError;
    TGIS_Layer* oLayer = nullptr;
    QString sPredefinedVersion, sPredefinedFormat, sPredefinedParams, sPredefinedBBox;
    TGIS_Extent ePredefinedBBox = GisNoWorld();
    QString sPredefinedStyles;
    core::TStringList oPredefinedLayers;
    QString sPredefinedSRS;
    QString sLastUrl;
    QString sSRSName = QStringLiteral("SRS");
    QString sUserName, sUserPass;
    QString sUserAgent;
    int iTimeOut = 40000;
    qint64 iBytes = 0;
    std::unique_ptr<T_wmsLayer> oLayersHierarchy;
    /// The first node of each non-empty name in document order: a big service
    /// must not be searched whole once per layer.
    QHash<QString, T_wmsLayer*> oLayersByName;
    core::TStringList oAllLayers;
    /// In the string list's collation order, texts that differ only in case
    /// once; kept in that order by the reader itself (sorting the list anew
    /// after every document costs more than reading it).
    core::TStringList oAllSRS;
    core::TStringList oAllLayersCaptions;
    core::TStringList oGetMapMethods;
    core::TStringList oGetFeatureMethods;
    TGIS_PasswordEvent FOnPassword;

private:
    void LoadDocument(core::TStream& _stream);
    void ReadLayer(const IXMLNode* _node, T_wmsLayer* _parent);
    void ReadMethods(const IXMLNode* _operation, core::TStringList& _list);
    QString BaseAddress(const core::TStringList& _methods, const QString& _path,
                        bool _ignoreURI) const;
    QString ExpandPlaceholders(const QString& _text) const;

    /// Moves the systems gathered while reading into oAllSRS.
    void FlushSRS();

    QSet<QString> seenSRS;
    QStringList pendingSRS;
};

// ---- address helpers ----

/// "%XY" to the character XY, "+" to a blank (bytes gathered as UTF-8).
QString PercentDecode(const QString& _text);
/// Takes the first parameter of that name (any case) out of the query of _url and
/// returns its decoded value; _found tells whether it was there.
QString TakeUrlParameter(QString& _url, const QString& _name, bool* _found = nullptr);
/// The decoded value of the first parameter of that name (any case); "" when none.
QString UrlParameter(const QString& _url, const QString& _name);
/// The address with credentials taken out (USER, PASS, PASSWORD parameters and a
/// user:password@ part), for messages, LastUrl and file information.
QString RedactCredentials(const QString& _url);
/// Takes a user:password@ part out of the address's authority; the user and
/// password come back percent-decoded. False when there is none.
bool TakeUserInfo(QString& _url, QString& _user, QString& _pass);
/// The address without USER, PASS and PASSWORD parameters (they travel as HTTP
/// credentials instead).
QString WithoutCredentialParameters(const QString& _url);
/// Scheme, host and port of an address ("" when it has none), lower case: the
/// service a request reaches.
QString UrlOrigin(const QString& _url);
/// A coordinate as the requests write it: "." separator, at most 15 significant
/// digits, exponent form ("1E-6", "1.5E20") below 0.00001 in magnitude or beyond
/// 15 digits before the point.
QString WmsNumberText(double _value);
/// A Boolean attribute or key text; def for anything else.
bool WmsBoolean(const QString& _text, bool _def);
/// A server message text made readable: control characters replaced, and cut to
/// MaxMessageBody characters with a mark when longer.
QString ReadableBody(const QByteArray& _body);
inline constexpr int MaxMessageBody = 400;

} // namespace gis::detail

/// Joins a request text with a service address: parameters of the request
/// replace those of the same name in the address.
QString MergeRequestUrl(const QString& _query, const QString& _path);
/// Names percent-encoded (all but A-Z a-z 0-9 - . _ ~) and joined with ",";
/// empty names are skipped.
QString EncodeLayerList(const QStringList& _list);

class TGIS_FileWMS : public TGIS_ObjectDisposable
{
public:
    /// _layer: the owning layer (may be null); its viewer is reached through it.
    explicit TGIS_FileWMS(TGIS_Layer* _layer);
    ~TGIS_FileWMS() override;

    void Load(const QString& _path, core::TStream* _xml);

    TGIS_PasswordEvent PasswordEvent() const { return FOnPassword; }
    void SetPasswordEvent(TGIS_PasswordEvent _value) { FOnPassword = std::move(_value); }
    QString LastUrl() const { return wmsCapabilities->sLastUrl; }
    QString ServiceVersion() const { return wmsCapabilities->sVersion; }
    QString ServiceInfo() const;
    const core::TStringList& ImageFormats() const { return wmsCapabilities->oImageFormats; }
    const core::TStringList& AllLayers() const { return wmsCapabilities->oAllLayers; }
    const core::TStringList& AllLayersCaptions() const
    {
        return wmsCapabilities->oAllLayersCaptions;
    }
    const core::TStringList& AllSRS();
    QString ProxyUrl() const { return wmsCapabilities->sProxyUrl; }
    void SetProxyUrl(const QString& _value) { wmsCapabilities->sProxyUrl = _value; }
    QString SelectedSRS() const { return FSelectedSRS; }
    void SetSelectedSRS(const QString& _value) { FSelectedSRS = _value; }
    QString ForcedSRS() const;
    void SetForcedSRS(const QString& _value) { FForcedSRS = _value; }
    QString DefaultSRS() const;
    QString PredefinedVersion() const { return wmsCapabilities->sPredefinedVersion; }
    QString PredefinedFormat() const { return wmsCapabilities->sPredefinedFormat; }
    QString PredefinedStyles() const { return wmsCapabilities->sPredefinedStyles; }
    const core::TStringList& PredefinedLayers() const { return wmsCapabilities->oPredefinedLayers; }
    QString Error() const { return FError; }
    /// Why the capabilities could not be fetched; empty when they were.
    QString FetchError() const { return wmsCapabilities->sFetchError; }
    int MaxWidth() const { return wmsCapabilities->iMaxWidth; }
    int MaxHeight() const { return wmsCapabilities->iMaxHeight; }
    QString UserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString& _value) { FUserAgent = _value; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int _value) { FTimeOut = _value; }
    QString DefaultLayer() const { return FDefaultLayer; }
    qint64 TransmittedBytes() const { return wmsCapabilities->iBytes; }
    bool AxisOrderReversed() const { return FAxisOrderReversed; }
    void SetAxisOrderReversed(bool _value) { FAxisOrderReversed = _value; }
    bool AxisOrderIgnored() const { return FAxisOrderIgnored; }
    void SetAxisOrderIgnored(bool _value) { FAxisOrderIgnored = _value; }
    bool IgnoreInternalURI() const { return FIgnoreInternalURI; }
    void SetIgnoreInternalURI(bool _value) { FIgnoreInternalURI = _value; }

    // Tree queries.
    TGIS_Extent GetExtent(const QString& _srs) const;
    bool VerifySRS(const QString& _srs) const;
    std::unique_ptr<TGIS_WMSLayer> GetLayers() const;
    std::unique_ptr<TGIS_WMSLayer> FindLayer(const QString& _name,
                                             const TGIS_CSCoordinateSystem* _cs) const;
    void GetHierarchy(core::TStringList& _hierarchy, core::TStringList& _layers,
                      core::TStringList& _categories) const;
    bool IsLayerQueryAble(const QString& _name) const;

    // Requests.
    TGIS_HttpResponse GetMap(const TGIS_Extent& _extent, const QString& _format, int _width,
                             int _height, const QStringList& _layers, const QStringList& _styles);
    TGIS_HttpResponse GetFeatureInfo(const TGIS_Extent& _extent, const QString& _format, int _width,
                                     int _height, const QStringList& _layers,
                                     const QString& _infoFmt, int _feaCnt, int _i, int _j);
    TGIS_HttpResponse GetLegendImage(const QString& _layer);
    QString MakeUrl(const QString& _query, const QString& _path) const;
    bool AxisOrderSwapped() const;
    /// See T_wmsCapabilities::ForgetLastGetMap.
    void ForgetLastGetMap() { wmsCapabilities->ForgetLastGetMap(); }

    /// The reader (tests and the layer read its state).
    gis::detail::T_wmsCapabilities& Reader() const { return *wmsCapabilities; }

private:
    std::unique_ptr<gis::detail::T_wmsCapabilities> wmsCapabilities;
    QString FError;
    TGIS_PasswordEvent FOnPassword;
    TGIS_Layer* oLayer = nullptr;
    QString FUserAgent;
    int FTimeOut = 40000;
    QString FDefaultLayer;
    QString FSelectedSRS;
    QString FForcedSRS;
    bool FAxisOrderIgnored = false;
    bool FAxisOrderReversed = false;
    bool FIgnoreInternalURI = false;
};
