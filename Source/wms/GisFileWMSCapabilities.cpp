// Reading a service's capabilities: the presets of the address, the fetch of
// the document and the layer tree with its inherited values.

#include "GisFileWMS.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace gis::detail {

namespace {

// 64 MiB, used whenever the stored limit is zero or negative.
constexpr qint64 DefaultMaxDocumentSize = qint64(64) * 1024 * 1024;
// Shared by every capabilities reader in the process; written only through SetMaxDocumentSize.
std::atomic<qint64> gMaxDocumentSize{0};

[[noreturn]] void DocumentTooLarge()
{
    // The message names the limit in force when the exception is thrown.
    throw core::EInOutError(QStringLiteral("The capabilities document is larger than %1 bytes")
                                .arg(T_wmsCapabilities::MaxDocumentSize()));
}

const QString WmsNamespace = QStringLiteral("http://www.opengis.net/wms");
const QString OgcNamespace = QStringLiteral("http://www.opengis.net/ogc");

// WMS elements are matched by local name in the WMS namespace or in none, so a
// document that prefixes them reads as one that does not; elements of other
// namespaces never match.
bool InWmsNamespace(const IXMLNode* _node)
{
    const QString uri = _node->NamespaceURI();
    return uri.isEmpty() || uri == WmsNamespace;
}

bool IsWms(const IXMLNode* _node, const QString& _name)
{
    return _node && _node->NodeType() == ntElement && _node->LocalName() == _name &&
           InWmsNamespace(_node);
}

// Returns only the first direct child that matches; later elements with the same name are never
// seen through this helper.
const IXMLNode* WmsChild(const IXMLNode* _node, const QString& _name)
{
    if (!_node || !_node->HasChildNodes())
        return nullptr;
    const IXMLNodeList* kids = _node->ChildNodes();
    for (int i = 0; i < kids->Count(); ++i) {
        const IXMLNode* n = kids->Get(i);
        if (IsWms(n, _name))
            return n;
    }
    return nullptr;
}

// Walks the names one level at a time from the first matching child, and gives nullptr as soon as
// any step is missing, including when _node itself is null.
const IXMLNode* WmsPath(const IXMLNode* _node, std::initializer_list<const char*> _names)
{
    const IXMLNode* n = _node;
    for (const char* name : _names) {
        n = WmsChild(n, QString::fromLatin1(name));
        if (!n)
            return nullptr;
    }
    return n;
}

QString ChildText(const IXMLNode* _node, const QString& _name)
{
    const IXMLNode* n = WmsChild(_node, _name);
    return n ? n->Text() : QString();
}

QString AttrText(const IXMLNode* _node, const QString& _name)
{
    // Non-elements and missing attributes both give an empty string, so callers cannot tell an
    // absent attribute from an empty one.
    if (!_node || _node->NodeType() != ntElement || !_node->HasAttribute(_name))
        return QString();
    const IXMLNode* a = _node->AttributeNodes()->FindNode(_name);
    return a ? a->Text() : QString();
}

QString SrsAlias(const QString& _srs)
{
    static const QString alias = QStringLiteral("EPSG:WGS84(DD)");
    // The size test is a cheap check before the comparison, which ignores case.
    if (_srs.size() == alias.size() && core::SameText(_srs, alias))
        return QStringLiteral("EPSG:4326");
    return _srs;
}

double Number(const QString& _text)
{
    return core::DotStrToFloat(_text);
}

// Width and height limits: empty or non-positive text gives 1999, anything above 4095 gives 4096,
// so 5000 becomes 4096 while 4095 stays as it is.
int MaxSize(const QString& _text)
{
    if (_text.isEmpty())
        return 1999;
    const int v = core::StrToInt(core::Trim(_text));
    // No size below one pixel: such a limit would ask for empty or negative images.
    if (v <= 0)
        return 1999;
    return v > 4095 ? 4096 : v;
}

QString StatusMessage(const TGIS_HttpResponse& _answer, const QString& _address)
{
    switch (_answer.Status) {
    // Statuses 0 and 200 give no message; every later case builds one through EGIS_Exception and
    // returns only its text.
    case 0:
    case 200:
        return QString();
    case 2:
    case 3:
        return EGIS_Exception(GIS_RS_ERR_SERVERTIMEOUT, _address, 0).Message();
    case 401:
        return EGIS_Exception(GIS_RS_ERR_SERVERAUTH, _address, 0).Message();
    case 404:
        return EGIS_Exception(GIS_RS_ERR_SERVERNOTRECOGNIZED, _address, 0).Message();
    default: {
        // Any other status shows the server's own body, cleaned by ReadableBody, and falls back to
        // the status and address when the body is empty. Callers pass the address already stripped
        // of credentials.
        QString text = _answer.Stream ? ReadableBody(_answer.Stream->ReadAll()) : QString();
        if (text.isEmpty())
            text = QStringLiteral("HTTP %1 upon accessing %2").arg(_answer.Status).arg(_address);
        return EGIS_Exception(GIS_RS_ERR_SERVERERROR, text, 0).Message();
    }
    }
}

} // namespace

T_wmsCapabilities::T_wmsCapabilities(TGIS_Layer* _layer)
    : xDoc(std::make_unique<TGIS_XMLDocument>()), oLayer(_layer),
      oLayersHierarchy(std::make_unique<T_wmsLayer>())
{
    // Whitespace is kept so that element texts read later come back as the document has them.
    xDoc->SetParseOptions(poPreserveWhiteSpace);
    // A placeholder root name, replaced by the service's Name once Parse finds a Service element.
    oLayersHierarchy->name = QStringLiteral("WMS Layers");
    ePredefinedBBox = GisNoWorld();
}

T_wmsCapabilities::~T_wmsCapabilities() = default;

void T_wmsCapabilities::TestPath(const QString& _path, bool& _has_getcap, bool& _has_getmap)
{
    // A substring test on the upper-cased address, so the parameter is found in any case and at
    // any place in the query.
    const QString up = core::UpperCaseAscii(_path);
    _has_getcap = up.contains(QStringLiteral("REQUEST=GETCAPABILITIES"));
    _has_getmap = up.contains(QStringLiteral("REQUEST=GETMAP"));
}

// Replaces each "<#token#>" with what FOnPassword returns for this layer and token, or with the
// bare token when no handler is set: "<#pw#>x" without a handler gives "pwx". An "<#" that has no
// closing "#>" is copied unchanged.
QString T_wmsCapabilities::ExpandPlaceholders(const QString& _text) const
{
    QString out;
    int pos = 0;
    for (;;) {
        const int open = _text.indexOf(QStringLiteral("<#"), pos);
        const int close = open < 0 ? -1 : _text.indexOf(QStringLiteral("#>"), open + 2);
        if (open < 0 || close < 0) {
            out += _text.mid(pos);
            return out;
        }
        out += _text.mid(pos, open - pos);
        const QString token = _text.mid(open + 2, close - open - 2);
        out += FOnPassword ? FOnPassword(oLayer, token) : token;
        pos = close + 2;
    }
}

void T_wmsCapabilities::GetCapabilities(const QString& _path)
{
    bool hasGetCap = false, hasGetMap = false;
    TestPath(_path, hasGetCap, hasGetMap);

    sPath = _path;
    // Each call removes only the first occurrence. What is left after all these calls is kept as
    // extra parameters for every later request, so request-defining parameters must be taken out
    // here.
    const QString service = TakeUrlParameter(sPath, QStringLiteral("SERVICE"));
    TakeUrlParameter(sPath, QStringLiteral("REQUEST"));
    sPredefinedVersion = TakeUrlParameter(sPath, QStringLiteral("VERSION"));
    sPredefinedFormat = TakeUrlParameter(sPath, QStringLiteral("FORMAT"));
    for (const char* dropped : {"MODE", "BGCOLOR", "WIDTH", "HEIGHT"})
        TakeUrlParameter(sPath, QString::fromLatin1(dropped));
    sPredefinedBBox = TakeUrlParameter(sPath, QStringLiteral("BBOX"));
    sPredefinedSRS = TakeUrlParameter(sPath, QStringLiteral("SRS"));
    if (sPredefinedSRS.isEmpty())
        sPredefinedSRS = TakeUrlParameter(sPath, QStringLiteral("CRS"));
    TakeUrlParameter(sPath, QStringLiteral("TRANSPARENT"));
    sPredefinedStyles = TakeUrlParameter(sPath, QStringLiteral("STYLES"));
    const QString layers = TakeUrlParameter(sPath, QStringLiteral("LAYERS"));
    sUserName = TakeUrlParameter(sPath, QStringLiteral("USER"));
    sUserPass = TakeUrlParameter(sPath, QStringLiteral("PASS"));
    if (sUserPass.isEmpty())
        sUserPass = TakeUrlParameter(sPath, QStringLiteral("PASSWORD"));
    // Credentials in the authority travel as credentials with every request to
    // this service, also where the document names it without them.
    QString infoUser, infoPass;
    if (TakeUserInfo(sPath, infoUser, infoPass)) {
        if (sUserName.isEmpty())
            sUserName = infoUser;
        if (sUserPass.isEmpty())
            sUserPass = infoPass;
    }

    ePredefinedBBox = GisNoWorld();
    if (!sPredefinedBBox.isEmpty()) {
        QStringList parts;
        for (const QString& p : sPredefinedBBox.split(QLatin1Char(','))) {
            const QString t = core::Trim(p);
            if (!t.isEmpty())
                parts.append(t);
        }
        // At least four non-empty parts that all parse as numbers are needed; otherwise the box
        // stays GisNoWorld. Extra parts after the fourth are ignored, so "0,0,10,10,x" still gives
        // a box.
        if (parts.size() > 3) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4 && ok; ++i)
                ok = core::TryDotStrToFloat(parts[i], v[i]);
            if (ok)
                ePredefinedBBox = GisExtent(v[0], v[1], v[2], v[3]);
        }
    }

    const int q = sPath.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        // The remaining query, capped at 16384 characters, ends with "&" so that "VERSION=" can
        // follow it directly in the format text below; sPath keeps only the address up to and
        // including its "?".
        sPredefinedParams = sPath.mid(q + 1).left(16384);
        if (!sPredefinedParams.isEmpty() && !sPredefinedParams.endsWith(QLatin1Char('&')))
            sPredefinedParams += QLatin1Char('&');
        sPath = sPath.left(q + 1);
    } else {
        sPredefinedParams.clear();
    }

    // Expanded only after both sources have been merged, so a placeholder may come from the query
    // or from the authority.
    sUserName = ExpandPlaceholders(sUserName);
    sUserPass = ExpandPlaceholders(sUserPass);

    for (const QString& l : layers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        oPredefinedLayers.Add(l);

    const QString version =
        sPredefinedVersion.isEmpty() ? QStringLiteral("1.1.0") : sPredefinedVersion;
    sVersion = version;

    const QString svc = service.isEmpty() ? QStringLiteral("WMS") : service;
    // Compared in upper case, so "wms" passes; any other service type stops here before anything
    // is fetched.
    if (core::UpperCaseAscii(svc) != QLatin1String("WMS"))
        core::Abort();

    const QString address = MergeRequestUrl(
        core::Format(QStringLiteral("%sVERSION=%s&SERVICE=WMS&REQUEST=GetCapabilities"),
                     sPredefinedParams, version),
        sPath);
    // A GetMap address makes no request: the presets gathered above are all this call keeps.
    if (hasGetMap)
        return;

    // An address that is already a GetCapabilities request goes as it is, but its
    // credentials travel as credentials, not as query text.
    QString asGiven = WithoutCredentialParameters(_path);
    TakeUserInfo(asGiven, infoUser, infoPass);
    const QString target = hasGetCap ? asGiven : address;
    // The size limit goes to the fetch too, which reports TooLarge instead of returning the
    // oversized body.
    TGIS_HttpResponse answer = Fetch(target, sUserName, sUserPass, MaxDocumentSize());
    if (answer.TooLarge)
        DocumentTooLarge();
    if (answer.Status == 200 && answer.Stream) {
        answer.Stream->SetPosition(0);
        LoadDocument(*answer.Stream);
    } else {
        // The address shown in the message has its credential parameters and user info removed.
        sFetchError = StatusMessage(answer, RedactCredentials(target));
    }
}

qint64 T_wmsCapabilities::MaxDocumentSize()
{
    // Read atomically, so a limit changed from another thread is seen whole.
    const qint64 v = gMaxDocumentSize.load();
    return v > 0 ? v : DefaultMaxDocumentSize;
}

void T_wmsCapabilities::SetMaxDocumentSize(qint64 _bytes)
{
    gMaxDocumentSize.store(_bytes);
}

void T_wmsCapabilities::LoadDocument(core::TStream& _stream)
{
    // Read no further than one byte past the limit: an endless or huge stream
    // must not fill the memory first.
    const qint64 limit = MaxDocumentSize();
    QByteArray bytes;
    // Reserves no more than the limit plus one byte, even when the stream reports a larger size.
    const qint64 rest = _stream.Size() - _stream.Position();
    if (rest > 0)
        bytes.reserve(qsizetype(qMin(rest, limit + 1)));
    constexpr qint64 chunk = qint64(1) << 20;
    for (;;) {
        const qint64 want = qMin(chunk, limit + 1 - qint64(bytes.size()));
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(want));
        const qint64 got = _stream.Read(bytes.data() + at, want);
        // A negative result from Read is treated as zero bytes, so the buffer never keeps unread
        // space.
        bytes.resize(at + qsizetype(qMax<qint64>(got, 0)));
        if (qint64(bytes.size()) > limit)
            DocumentTooLarge();
        if (got <= 0)
            break;
    }
    // Some servers put a UTF-16 mark before 8-bit text; UTF-16 text would hold a
    // zero byte beside its first "<".
    if (bytes.size() >= 4 &&
        ((uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) ||
         (uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF)) &&
        bytes[2] != 0 && bytes[3] != 0)
        bytes.remove(0, 2);
    core::TMemoryStream stream(std::move(bytes));
    xDoc->LoadFromStream(stream);
}

// A null stream parses the document already loaded by GetCapabilities. Without a root element
// nothing is changed and no error is set.
void T_wmsCapabilities::Parse(core::TStream* _xml)
{
    if (_xml)
        LoadDocument(*_xml);
    const IXMLNode* root = xDoc->DocumentElement();
    if (!root)
        return;
    const IXMLNode* service = WmsChild(root, QStringLiteral("Service"));
    if (!service) {
        // Exception reports of 1.3.0 servers stand in the OGC namespace.
        if (root->HasChildNodes()) {
            const IXMLNodeList* kids = root->ChildNodes();
            for (int i = 0; i < kids->Count(); ++i) {
                const IXMLNode* n = kids->Get(i);
                if (n->NodeType() == ntElement &&
                    n->LocalName() == QLatin1String("ServiceException") &&
                    (n->NamespaceURI().isEmpty() || n->NamespaceURI() == WmsNamespace ||
                     n->NamespaceURI() == OgcNamespace)) {
                    sError = n->Text();
                    break;
                }
            }
        }
        // A document with no Service element and no report still sets an error, so callers always
        // see one of the two outcomes.
        if (sError.isEmpty())
            sError = QStringLiteral("Unrecognized service type");
        return;
    }
    sTitle = ChildText(service, QStringLiteral("Title"));
    sAbstract = ChildText(service, QStringLiteral("Abstract"));
    sFees = ChildText(service, QStringLiteral("Fees"));
    sAccess = ChildText(service, QStringLiteral("AccessConstraints"));
    iMaxWidth = MaxSize(ChildText(service, QStringLiteral("MaxWidth")));
    iMaxHeight = MaxSize(ChildText(service, QStringLiteral("MaxHeight")));
    oLayersHierarchy->name = ChildText(service, QStringLiteral("Name"));
    oLayersHierarchy->title = sTitle;
    oLayersHierarchy->info = sAbstract;
    sError.clear();

    // Taken from the root element, replacing the version that GetCapabilities requested.
    sVersion = AttrText(root, QStringLiteral("version"));
    // A plain text comparison: any version that sorts at or after "1.3.0" names the system
    // parameter CRS.
    if (QString::compare(sVersion, QStringLiteral("1.3.0")) >= 0)
        sSRSName = QStringLiteral("CRS");

    const IXMLNode* capability = WmsChild(root, QStringLiteral("Capability"));
    const IXMLNode* getMap = WmsPath(capability, {"Request", "GetMap"});
    const IXMLNode* getInfo = WmsPath(capability, {"Request", "GetFeatureInfo"});
    // Collects the texts of every direct Format child of one request element; a missing request
    // adds nothing.
    auto formats = [](const IXMLNode* _op, core::TStringList& _list) {
        if (!_op || !_op->HasChildNodes())
            return;
        const IXMLNodeList* kids = _op->ChildNodes();
        for (int i = 0; i < kids->Count(); ++i)
            if (IsWms(kids->Get(i), QStringLiteral("Format")))
                _list.Add(kids->Get(i)->Text());
    };
    formats(getMap, oImageFormats);
    formats(getInfo, oFeaFormat);

    // Each top-level Layer is read with no parent and so hangs under oLayersHierarchy; its
    // sub-layers follow depth-first.
    if (capability && capability->HasChildNodes()) {
        const IXMLNodeList* kids = capability->ChildNodes();
        for (int i = 0; i < kids->Count(); ++i)
            if (IsWms(kids->Get(i), QStringLiteral("Layer")))
                ReadLayer(kids->Get(i), nullptr);
    }
    ReadMethods(getMap, oGetMapMethods);
    ReadMethods(getInfo, oGetFeatureMethods);
    // Must come after every ReadLayer call, since the layers only gather new systems into
    // pendingSRS.
    FlushSRS();
}

void T_wmsCapabilities::FlushSRS()
{
    // As adding each text to a sorted list that ignores duplicates would: the
    // first of the texts that differ only in case is kept, and the order is the
    // list's collation (folded code units, then plain ones), on keys folded once.
    std::vector<std::pair<QString, QString>> keyed;
    // Pairs of case-folded key and original text; sorting the pairs orders by key first, then by
    // the original text.
    keyed.reserve(size_t(oAllSRS.Count() + pendingSRS.size()));
    QSet<QString> folded;
    folded.reserve(oAllSRS.Count() + pendingSRS.size());
    auto take = [&](const QString& _t) {
        QString key = _t.toCaseFolded();
        if (folded.contains(key))
            return;
        folded.insert(key);
        keyed.emplace_back(std::move(key), _t);
    };
    // Existing entries are offered first, so a spelling already in oAllSRS wins over a later one
    // that differs only in case: "EPSG:4326" present keeps a new "epsg:4326" out.
    for (const QString& t : oAllSRS.List())
        take(t);
    for (const QString& t : pendingSRS)
        take(t);
    pendingSRS.clear();
    std::sort(keyed.begin(), keyed.end());
    QStringList all;
    all.reserve(qsizetype(keyed.size()));
    for (const auto& k : keyed)
        all.append(k.second);
    oAllSRS.Assign(all);
}

// For Get, then Post, the href of the first DCPType's online resource is added as "Get=<href>" or
// "Post=<href>"; a method with no href adds nothing.
void T_wmsCapabilities::ReadMethods(const IXMLNode* _operation, core::TStringList& _list)
{
    for (const char* method : {"Get", "Post"}) {
        const IXMLNode* res = WmsPath(_operation, {"DCPType", "HTTP", method, "OnlineResource"});
        const QString href = AttrText(res, QStringLiteral("xlink:href"));
        if (!href.isEmpty())
            _list.Add(QString::fromLatin1(method) + QLatin1Char('=') + href);
    }
}

void T_wmsCapabilities::ReadLayer(const IXMLNode* _node, T_wmsLayer* _parent)
{
    // Top-level layers hang under the root node but keep a null parent, and their level is 0.
    T_wmsLayer* owner = _parent ? _parent : oLayersHierarchy.get();
    const int level = _parent ? _parent->level + 1 : 0;
    // The depth is checked before the new layer is created, so a document nested MaxLayerDepth
    // levels deep fails with nothing added at that level.
    if (level >= MaxLayerDepth)
        throw core::EConvertError(
            QStringLiteral("Layer elements are nested deeper than %1 levels").arg(MaxLayerDepth));
    owner->subLayers.push_back(std::make_unique<T_wmsLayer>());
    T_wmsLayer* lyr = owner->subLayers.back().get();
    lyr->parent = _parent;
    lyr->level = level;
    // Presence of the attribute is kept apart from its value, which defaults to false when absent
    // or unreadable.
    lyr->hasQueryable = _node->HasAttribute(QStringLiteral("queryable"));
    lyr->isqueryable = WmsBoolean(AttrText(_node, QStringLiteral("queryable")), false);

    // One pass over the children: the first Title, Name, Abstract, geographic
    // boxes and Style count; boxes, systems and styles are taken in order.
    const IXMLNode *title = nullptr, *name = nullptr, *info = nullptr, *latLon = nullptr,
                   *geographic = nullptr, *firstStyle = nullptr;
    std::vector<const IXMLNode*> boxes, systems, children;
    // The last of MinScaleDenominator, MaxScaleDenominator or ScaleHint in document order sets
    // these texts, and ScaleHint sets both at once.
    QString minText, maxText;
    const IXMLNodeList* kids = _node->HasChildNodes() ? _node->ChildNodes() : nullptr;
    const int count = kids ? kids->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const IXMLNode* n = kids->Get(i);
        if (n->NodeType() != ntElement || !InWmsNamespace(n))
            continue;
        const QString ln = n->LocalName();
        if (ln == QLatin1String("Layer"))
            children.push_back(n);
        else if (ln == QLatin1String("BoundingBox"))
            boxes.push_back(n);
        else if (ln == QLatin1String("SRS") || ln == QLatin1String("CRS"))
            systems.push_back(n);
        else if (ln == QLatin1String("Style")) {
            // Every Style adds its Name, even an empty one, so positions in styles match the order
            // of Style elements.
            lyr->styles.append(ChildText(n, QStringLiteral("Name")));
            if (!firstStyle)
                firstStyle = n;
        } else if (ln == QLatin1String("Title")) {
            if (!title)
                title = n;
        } else if (ln == QLatin1String("Name")) {
            if (!name)
                name = n;
        } else if (ln == QLatin1String("Abstract")) {
            if (!info)
                info = n;
        } else if (ln == QLatin1String("LatLonBoundingBox")) {
            if (!latLon)
                latLon = n;
        } else if (ln == QLatin1String("EX_GeographicBoundingBox")) {
            if (!geographic)
                geographic = n;
        } else if (ln == QLatin1String("MinScaleDenominator")) {
            minText = n->Text();
        } else if (ln == QLatin1String("MaxScaleDenominator")) {
            maxText = n->Text();
        } else if (ln == QLatin1String("ScaleHint")) {
            minText = AttrText(n, QStringLiteral("min"));
            maxText = AttrText(n, QStringLiteral("max"));
        }
    }
    lyr->title = title ? title->Text() : QString();
    lyr->name = name ? name->Text() : QString();
    lyr->info = info ? info->Text() : QString();

    // LatLonBoundingBox takes precedence over EX_GeographicBoundingBox; with neither, latLonBndBox
    // keeps its initial value.
    if (latLon) {
        lyr->latLonBndBox.XMin = Number(AttrText(latLon, QStringLiteral("minx")));
        lyr->latLonBndBox.XMax = Number(AttrText(latLon, QStringLiteral("maxx")));
        lyr->latLonBndBox.YMin = Number(AttrText(latLon, QStringLiteral("miny")));
        lyr->latLonBndBox.YMax = Number(AttrText(latLon, QStringLiteral("maxy")));
    } else if (geographic) {
        lyr->latLonBndBox.XMin =
            Number(ChildText(geographic, QStringLiteral("westBoundLongitude")));
        lyr->latLonBndBox.XMax =
            Number(ChildText(geographic, QStringLiteral("eastBoundLongitude")));
        lyr->latLonBndBox.YMin =
            Number(ChildText(geographic, QStringLiteral("southBoundLatitude")));
        lyr->latLonBndBox.YMax =
            Number(ChildText(geographic, QStringLiteral("northBoundLatitude")));
    }

    for (const IXMLNode* n : boxes) {
        auto box = std::make_unique<T_wmsBoundingBox>();
        box->boundingBox.XMin = Number(AttrText(n, QStringLiteral("minx")));
        box->boundingBox.XMax = Number(AttrText(n, QStringLiteral("maxx")));
        box->boundingBox.YMin = Number(AttrText(n, QStringLiteral("miny")));
        box->boundingBox.YMax = Number(AttrText(n, QStringLiteral("maxy")));
        box->srs = AttrText(n, QStringLiteral("SRS"));
        if (box->srs.isEmpty())
            box->srs = AttrText(n, QStringLiteral("CRS"));
        box->srs = SrsAlias(box->srs);
        // Boxes whose extent reports IsEmpty are dropped, so boundingBox can be shorter than the
        // number of BoundingBox elements.
        if (!box->boundingBox.IsEmpty())
            lyr->boundingBox.push_back(std::move(box));
    }
    for (const IXMLNode* n : systems) {
        QString text = n->Text();
        // Spaces and semicolons are turned into commas, so "EPSG:4326 EPSG:3857;CRS:84" yields
        // three systems.
        text.replace(QLatin1Char(' '), QLatin1Char(','));
        text.replace(QLatin1Char(';'), QLatin1Char(','));
        for (const QString& p : text.split(QLatin1Char(','))) {
            const QString t = SrsAlias(core::Trim(p));
            if (t.isEmpty())
                continue;
            lyr->srs.append(t);
            // Gathered here and sorted once at the end: a service may list
            // thousands of systems, most of them repeated on every layer.
            if (!seenSRS.contains(t)) {
                seenSRS.insert(t);
                pendingSRS.append(t);
            }
        }
    }

    // The legend comes from the first Style only; with no Style or no LegendURL both fields stay
    // empty.
    const IXMLNode* legend = WmsChild(firstStyle, QStringLiteral("LegendURL"));
    lyr->legend.format = ChildText(legend, QStringLiteral("Format"));
    lyr->legend.url =
        AttrText(WmsChild(legend, QStringLiteral("OnlineResource")), QStringLiteral("xlink:href"));

    // A layer without styles gets one empty style, so styles is never empty after reading.
    if (lyr->styles.isEmpty())
        lyr->styles.append(QString());
    // Missing or unreadable scale text gives 0.
    lyr->minScale = core::DotStrToFloatDef(core::Trim(minText), 0);
    lyr->maxScale = core::DotStrToFloatDef(core::Trim(maxText), 0);

    if (!lyr->name.isEmpty()) {
        // The map keeps the first layer of a given name; the name and caption lists receive every
        // named layer. Unnamed layers stay in the tree only.
        if (!oLayersByName.contains(lyr->name))
            oLayersByName.insert(lyr->name, lyr);
        oAllLayers.Add(lyr->name);
        oAllLayersCaptions.Add(lyr->title.isEmpty() ? lyr->name : lyr->title);
    }

    // Sub-layers are read after this layer's own entries, so the name lists follow the document's
    // depth-first order.
    for (const IXMLNode* n : children)
        ReadLayer(n, lyr);
}

// Builds a flat layer tree from the address presets alone, with no capabilities document. Every
// preset layer gets the preset box and system and is marked queryable.
void T_wmsCapabilities::ParsePredefined()
{
    // Takes the preset as given, so the version is empty when the address had no VERSION, unlike
    // the "1.1.0" that GetCapabilities requests.
    sVersion = sPredefinedVersion;
    if (QString::compare(sVersion, QStringLiteral("1.3.0")) >= 0)
        sSRSName = QStringLiteral("CRS");
    oImageFormats.Add(sPredefinedFormat.isEmpty() ? QStringLiteral("image/png")
                                                  : sPredefinedFormat);
    oAllLayers.Assign(oPredefinedLayers.List());
    oAllLayersCaptions.Assign(oPredefinedLayers.List());
    // The same 1999 that MaxSize gives when a service states no limit.
    iMaxWidth = 1999;
    iMaxHeight = 1999;
    for (const QString& name : oPredefinedLayers.List()) {
        auto lyr = std::make_unique<T_wmsLayer>();
        lyr->level = 0;
        lyr->isqueryable = true;
        lyr->hasQueryable = true;
        lyr->title = name;
        lyr->name = name;
        lyr->latLonBndBox = ePredefinedBBox;
        auto box = std::make_unique<T_wmsBoundingBox>();
        box->boundingBox = ePredefinedBBox;
        box->srs = sPredefinedSRS;
        lyr->boundingBox.push_back(std::move(box));
        lyr->srs.append(sPredefinedSRS);
        // An empty name or a repeated name still gets a layer in the tree but no entry in the map.
        if (!name.isEmpty() && !oLayersByName.contains(name))
            oLayersByName.insert(name, lyr.get());
        oLayersHierarchy->subLayers.push_back(std::move(lyr));
    }
}

} // namespace gis::detail
