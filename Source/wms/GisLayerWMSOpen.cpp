// Opening a WMS layer: where the service is and how to reach it, its
// capabilities, the image format, the coordinate system and extent, one
// sublayer per service layer, the layer's keys and its file information.

#include "GisIniFiles.h"
#include "GisLayerWMS.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"
#include "gis/GisSettings.h"
#include "gis/GisViewerInterface.h"

#include <vector>

using gis::detail::TakeUrlParameter;

namespace gis::detail {

core::TStringList ReadWmsConnector(const QString& _path)
{
    core::TStringList keys;
    auto addTrimmed = [&keys](const QString& _name, const QString& _value) {
        keys.Add(core::Trim(_name) + QLatin1Char('=') + core::Trim(_value));
    };
    // When the path is itself name=value text rather than a file name, each line holding "="
    // becomes a key and the other lines are dropped.
    if (core::IsStorageText(_path)) {
        core::TStringList lines;
        lines.SetText(_path);
        for (int i = 0; i < lines.Count(); ++i)
            if (lines[i].contains(QLatin1Char('=')))
                addTrimmed(lines.Names(i), lines.ValueFromIndex(i));
        return keys;
    }
    // An address or a missing file gives no keys; the layer then finds no Url and stops with a
    // bad-parameter error.
    if (core::IsServerPath(_path) || !core::SafeFileExists(_path))
        return keys;
    try {
        if (core::SameText(core::PathExtension(_path), QStringLiteral(".gislayer"))) {
            TGIS_XMLDocument doc;
            doc.LoadFromFile(_path);
            // The first element named Connector, wherever it stands.
            std::vector<const IXMLNode*> todo;
            if (doc.DocumentElement())
                todo.push_back(doc.DocumentElement());
            const IXMLNode* connector = nullptr;
            while (!todo.empty() && !connector) {
                const IXMLNode* n = todo.back();
                todo.pop_back();
                if (n->LocalName() == QLatin1String("Connector")) {
                    connector = n;
                    break;
                }
                if (!n->HasChildNodes())
                    continue;
                const IXMLNodeList* kids = n->ChildNodes();
                // Children are pushed last to first, so the first child is popped next; this walks
                // the tree depth first in document order, and only element nodes are queued.
                for (int i = kids->Count() - 1; i >= 0; --i)
                    if (kids->Get(i)->NodeType() == ntElement)
                        todo.push_back(kids->Get(i));
            }
            if (!connector)
                return keys;
            // Attributes are listed before child elements, and each child element gives its name
            // and text, so <Connector Url="a"><Caption>b</Caption></Connector> yields Url=a and
            // Caption=b.
            const IXMLNodeList* attrs = connector->AttributeNodes();
            for (int i = 0; i < attrs->Count(); ++i)
                addTrimmed(attrs->Get(i)->NodeName(), attrs->Get(i)->Text());
            if (connector->HasChildNodes()) {
                const IXMLNodeList* kids = connector->ChildNodes();
                for (int i = 0; i < kids->Count(); ++i)
                    if (kids->Get(i)->NodeType() == ntElement)
                        addTrimmed(kids->Get(i)->NodeName(), kids->Get(i)->Text());
            }
        } else {
            TGIS_IniFile ini(_path);
            core::TStringList lines;
            ini.ReadSectionValues(QStringLiteral("GIS Layer"), lines);
            for (int i = 0; i < lines.Count(); ++i)
                addTrimmed(lines.Names(i), lines.ValueFromIndex(i));
        }
    } catch (const core::Exception&) {
        // A read or parse failure discards any keys gathered so far, so the caller sees the same
        // empty list as for a missing file.
        keys.Clear();
    }
    return keys;
}

} // namespace gis::detail

namespace {

// Key and setting texts: "YES", "TRUE", "1" and "NO", "FALSE", "0" in any case.
bool KeyBoolean(const QString& _text, bool _def)
{
    const QString t = core::UpperCaseAscii(core::Trim(_text));
    if (t == QLatin1String("YES") || t == QLatin1String("TRUE") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("NO") || t == QLatin1String("FALSE") || t == QLatin1String("0"))
        return false;
    // Anything else keeps the default, including the empty text of an absent key, so callers pass
    // the current value to leave it unchanged.
    return _def;
}

// An absent or empty key gives _def; text that is not an integer, as "TimeOut=abc", stops the open
// with a bad-parameter error that names the key and its value.
int KeyInteger(const core::TStringList& _keys, const QString& _name, int _def)
{
    const QString v = _keys.Values(_name);
    if (v.isEmpty())
        return _def;
    int out = 0;
    if (!core::TryStrToInt(v, out))
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, _name + QLatin1Char('=') + v, 0);
    return out;
}

// A message that is used as a template again: its own "%" stay as they are.
QString Literal(const QString& _text)
{
    // Each "%" becomes "%%", so "100% done" comes out of a later formatting step as "100% done"
    // again.
    QString t = _text;
    return t.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// The format the layer asks for, by the kind of a listed format.
QString FormatOfKind(const QString& _format, bool& _known)
{
    // The Gif, Jpeg, Png24 and Png kinds give the fixed MIME text the layer sends; any other kind
    // returns the listed text unchanged and clears _known, so the caller can keep looking.
    _known = true;
    switch (GisMimeKind(_format)) {
    case TGIS_MimeKind::Gif:
        return QStringLiteral("image/gif");
    case TGIS_MimeKind::Jpeg:
        return QStringLiteral("image/jpeg");
    case TGIS_MimeKind::Png24:
        return QStringLiteral("image/png; mode=24bit");
    case TGIS_MimeKind::Png:
        return QStringLiteral("image/png");
    default:
        _known = false;
        return _format;
    }
}

// "EPSG:31983" → 31983; nullopt without a second part that is an integer.
std::optional<int> SecondPartCode(const QString& _srs, bool* _hasTwo = nullptr)
{
    // Empty parts are skipped, so "EPSG::4326" also yields 4326, while
    // "urn:ogc:def:crs:EPSG::4326" yields nullopt because its second part is "ogc". _hasTwo
    // reports two or more parts even when the second is not an integer.
    const QStringList parts = _srs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (_hasTwo)
        *_hasTwo = parts.size() >= 2;
    if (parts.size() < 2)
        return std::nullopt;
    return core::TryStrToInt(parts[1]);
}

} // namespace

void TGIS_LayerWMS::ReadServiceSettings()
{
    // A service address carries its settings in itself: the time-out is fixed at 40000 ms, and
    // only the two axis-order parameters change the flags, and only when they are present.
    if (core::IsServerPath(Path())) {
        sPath = Path();
        oWMS->SetTimeOut(40000);
        bool found = false;
        QString v = TakeUrlParameter(sPath, QStringLiteral("AxisOrderReversed"), &found);
        if (found)
            bAxisOrderReversed = KeyBoolean(v, bAxisOrderReversed);
        v = TakeUrlParameter(sPath, QStringLiteral("AxisOrderIgnored"), &found);
        if (found)
            bAxisOrderIgnored = KeyBoolean(v, bAxisOrderIgnored);
    } else {
        // A connector's Url is required; the other keys are optional and keep the current values
        // when absent. KeyInteger can throw here before the Url check is reached.
        const core::TStringList keys = gis::detail::ReadWmsConnector(Path());
        sPath = keys.Values(QStringLiteral("Url"));
        const QString caption = keys.Values(QStringLiteral("Caption"));
        if (!caption.isEmpty()) {
            SetName(caption);
            SetCaption(caption);
        }
        cInfo = keys.Values(QStringLiteral("Info"));
        cCopyright = keys.Values(QStringLiteral("Copyright"));
        if (const QString agent = keys.Values(QStringLiteral("UserAgent")); !agent.isEmpty())
            FUserAgent = agent;
        if (const QString proxy = keys.Values(QStringLiteral("ProxyUrl")); !proxy.isEmpty())
            FProxyUrl = proxy.endsWith(QLatin1Char('?')) ? proxy : proxy + QLatin1Char('?');
        iTimeOut = KeyInteger(keys, QStringLiteral("TimeOut"), 40000);
        iMaxWidth = KeyInteger(keys, QStringLiteral("MaxWidth"), -1);
        iMaxHeight = KeyInteger(keys, QStringLiteral("MaxHeight"), -1);
        // AxisOrder "NE" sets reversed order, and any other non-empty value clears it; an
        // AxisOrderReversed key then overrides either, when it is a recognised boolean.
        if (const QString order = keys.Values(QStringLiteral("AxisOrder")); !order.isEmpty())
            bAxisOrderReversed = order == QLatin1String("NE");
        bAxisOrderReversed =
            KeyBoolean(keys.Values(QStringLiteral("AxisOrderReversed")), bAxisOrderReversed);
        bAxisOrderIgnored =
            KeyBoolean(keys.Values(QStringLiteral("AxisOrderIgnored")), bAxisOrderIgnored);
        FIgnoreInternalURI = KeyBoolean(keys.Values(QStringLiteral("IgnoreInternalURI")), false);
        if (sPath.isEmpty())
            throw EGIS_Exception(GIS_RS_ERR_BADPARAM, QStringLiteral("Url="), 0);
        oWMS->SetTimeOut(iTimeOut);
    }

    // A proxy written before the service address.
    int at = sPath.indexOf(QStringLiteral("?http://"), 1);
    if (at < 1)
        at = sPath.indexOf(QStringLiteral("?https://"), 1);
    if (at >= 1) {
        FProxyUrl = sPath.left(at + 1);
        sPath = sPath.mid(at + 1).left(4096);
    }
    oWMS->SetUserAgent(FUserAgent);
    oWMS->SetProxyUrl(FProxyUrl);

    bool first = true;
    for (QChar& c : sPath)
        if (c == QLatin1Char('?') || c == QLatin1Char('&')) {
            c = first ? QLatin1Char('?') : QLatin1Char('&');
            first = false;
        }

    // Program-wide settings are read after the connector and address values and so win over them:
    // the global AxisOrder, else the configuration parameter, then the global boolean and the
    // configuration boolean, each later source overriding the earlier ones.
    QString order = ReadGlobalSetting(QStringLiteral("TGIS_LayerWMS.AxisOrder"));
    if (order.isEmpty())
        order = ReadConfigParam(QStringLiteral("AxisOrder"));
    if (!order.isEmpty())
        bAxisOrderReversed = order == QLatin1String("NE");
    bAxisOrderReversed = ReadGlobalSettingBoolean(QStringLiteral("TGIS_LayerWMS.AxisOrderReversed"),
                                                  bAxisOrderReversed);
    bAxisOrderReversed =
        KeyBoolean(ReadConfigParam(QStringLiteral("AxisOrderReversed")), bAxisOrderReversed);
    bAxisOrderIgnored = ReadGlobalSettingBoolean(QStringLiteral("TGIS_LayerWMS.AxisOrderIgnored"),
                                                 bAxisOrderIgnored);
    bAxisOrderIgnored =
        KeyBoolean(ReadConfigParam(QStringLiteral("AxisOrderIgnored")), bAxisOrderIgnored);

    // The axis flags and the IgnoreInternalURI choice reach the service before Load reads it from
    // sPath.
    oWMS->SetAxisOrderReversed(bAxisOrderReversed);
    oWMS->SetAxisOrderIgnored(bAxisOrderIgnored);
    oWMS->SetIgnoreInternalURI(FIgnoreInternalURI);
    oWMS->Load(sPath, nullptr);
}

// Tries in turn the first system listed for the first used layer, a forced SRS, a listed SRS
// matching the viewer's system (or CRS:84), and last the service's default; each choice records
// its SRS text on the service.
void TGIS_LayerWMS::ChooseCoordinateSystem()
{
    auto* viewer = Viewer();
    const TGIS_CSCoordinateSystem* viewerCS = viewer ? viewer->CS() : nullptr;
    const TGIS_CSCoordinateSystem* cs = TGIS_CSFactory::Unknown();
    bool chosen = false;
    const QString forced = oWMS->ForcedSRS();

    if (forced.isEmpty() && FUseLayers.Count() > 0) {
        std::unique_ptr<TGIS_WMSLayer> d = oWMS->FindLayer(FUseLayers[0], viewerCS);
        if (d) {
            // A layer's CRS text holds one code per line and only the first is used, so
            // "EPSG:2180\nEPSG:4326" gives 2180 and the layer's box becomes the extent. A second
            // part that is not an integer falls back to 4326.
            const QString crs = d->CRS.split(QLatin1Char('\n')).front();
            const QStringList parts = crs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (parts.size() >= 2) {
                const auto code = core::TryStrToInt(parts[1]);
                cs = TGIS_CSFactory::ByEPSG(code ? *code : 4326);
                SetExtent(d->CRSBBox);
                oWMS->SetSelectedSRS(QStringLiteral("EPSG:") + parts[1]);
                chosen = true;
            }
        }
    }
    if (GisIsUnknownCS(cs) && !forced.isEmpty()) {
        // CRS:84 is taken as EPSG 4326 with axis order ignored, keeping longitude first.
        if (forced == QLatin1String("CRS:84")) {
            cs = TGIS_CSFactory::ByEPSG(4326);
            oWMS->SetSelectedSRS(forced);
            oWMS->SetAxisOrderIgnored(true);
            chosen = true;
        } else if (const auto code = SecondPartCode(forced)) {
            cs = TGIS_CSFactory::ByEPSG(*code);
            oWMS->SetSelectedSRS(forced);
            chosen = true;
        }
    }
    if (GisIsUnknownCS(cs) && forced.isEmpty()) {
        const bool ignoredBefore = oWMS->AxisOrderIgnored();
        const int viewerCode = GisIsUnknownCS(viewerCS) ? 0 : viewerCS->EPSG();
        // A listed SRS whose system has the viewer's EPSG code wins and ends the search, restoring
        // the axis flag that an earlier CRS:84 entry may have set. CRS:84 is kept only when no
        // viewer match follows it, and a viewer without a known system never matches.
        for (const QString& entry : oWMS->AllSRS().List()) {
            const auto code = SecondPartCode(entry);
            if (code && viewerCode > 0 && TGIS_CSFactory::ByEPSG(*code)->EPSG() == viewerCode) {
                cs = TGIS_CSFactory::ByEPSG(*code);
                oWMS->SetSelectedSRS(entry);
                oWMS->SetAxisOrderIgnored(ignoredBefore);
                chosen = true;
                break;
            }
            if (entry == QLatin1String("CRS:84") && !chosen) {
                cs = TGIS_CSFactory::ByEPSG(4326);
                oWMS->SetSelectedSRS(entry);
                oWMS->SetAxisOrderIgnored(true);
                chosen = true;
            }
        }
    }
    // The default SRS must have two parts; without them the open ends, with the service's fetch
    // error as the message when there is one.
    if (!chosen) {
        const QString def = oWMS->DefaultSRS();
        bool hasTwo = false;
        SecondPartCode(def, &hasTwo);
        if (!hasTwo) {
            // A service that could not be asked says why, rather than leaving the
            // operator with a layer that silently did not open.
            if (!oWMS->FetchError().isEmpty())
                throw EGIS_Exception(Literal(oWMS->FetchError()), QString(), 0);
            core::Abort();
        }
        cs = TGIS_CSFactory::ByEPSG(
            core::StrToInt(def.split(QLatin1Char(':'), Qt::SkipEmptyParts)[1]));
        oWMS->SetSelectedSRS(def);
    }
    // The base class's SetCS is called directly, so the override's rule of taking a system only
    // when the service has a box in it does not apply here.
    TGIS_LayerPixel::SetCS(cs);
}

// Recreates the sublayers from the service's layer list. FAllLayers gets every service layer name,
// while sublayers are made only for the used ones, or for all of them when none is chosen.
void TGIS_LayerWMS::BuildSubLayers()
{
    ClearSubLayers();
    TGIS_LayerList& subs = CreateSubLayers();
    FAllLayers.Clear();
    const core::TStringList& all = oWMS->AllLayers();
    const core::TStringList& captions = oWMS->AllLayersCaptions();
    for (int i = 0; i < all.Count(); ++i) {
        const QString n = all[i];
        // Captions are matched by position; a layer past the end of the caption list shows its
        // name.
        const QString c = i < captions.Count() ? captions[i] : n;
        bool make = FUseLayers.Count() == 0;
        // Used names match without regard to case, so "Roads" in FUseLayers selects the service
        // layer "ROADS".
        for (const QString& u : FUseLayers.List())
            if (core::SameText(u, n))
                make = true;
        if (make) {
            auto sub = std::make_unique<TGIS_LayerSublayerPixel>();
            sub->SetName(n);
            sub->SetCaption(c);
            sub->SetViewer(Viewer());
            sub->SetUseParentParams(false);
            sub->SetParentLayer(this);
            // With no chosen layers, only the service's default layer starts active.
            if (FUseLayers.Count() == 0)
                sub->SetActive(n == oWMS->DefaultLayer());
            if (sub->Active()) {
                std::unique_ptr<TGIS_Bitmap> legend;
                // Only active sublayers ask for a legend, and a legend that cannot be fetched
                // leaves the sublayer without one rather than failing the open.
                try {
                    legend = GetLegendImage(n);
                } catch (const core::Exception&) {
                    legend.reset();
                }
                sub->Params().Pixel().SetLegendImage(std::move(legend));
            }
            if (std::unique_ptr<TGIS_WMSLayer> d = oWMS->FindLayer(n, nullptr))
                sub->Params().SetStyle(d->Style);
            subs.Add(std::move(sub));
        }
        FAllLayers.Add(n);
    }
}

void TGIS_LayerWMS::OpenInternal()
{
    // The old service object is dropped first, so a reopen starts from a fresh service object and
    // fresh settings.
    oWMS.reset();
    oWMS = std::make_unique<TGIS_FileWMS>(this);
    oWMS->SetPasswordEvent(PasswordEvent);
    try {
        ReadServiceSettings();
    } catch (const core::Exception& e) {
        // The layer is named by its file path when that file exists, else by its name, caption or
        // class name. The inner message goes through Literal because the new error text is used as
        // a template.
        QString ref;
        if (core::SafeFileExists(Path()))
            ref = Path();
        else if (!Name().isEmpty())
            ref = Name();
        else if (!Caption().isEmpty())
            ref = Caption();
        else
            ref = ClassName();
        throw EGIS_Exception(
            GIS_RS_ERR_LAYERBADFORMAT + QStringLiteral("\r\n") + Literal(e.Message()), ref, 0);
    }

    // The first listed format of a known kind is chosen. When none is known, sImageFormat ends as
    // the last listed text, and an empty list leaves it unchanged. A predefined format then
    // overrides the choice, whatever its kind.
    for (const QString& f : oWMS->ImageFormats().List()) {
        bool known = false;
        sImageFormat = FormatOfKind(f, known);
        if (known)
            break;
    }
    FAllImageFormats.Assign(oWMS->ImageFormats().List());
    if (!oWMS->PredefinedFormat().isEmpty()) {
        bool known = false;
        sImageFormat = FormatOfKind(oWMS->PredefinedFormat(), known);
    }
    // Predefined layers replace any layers set on the layer before it opened.
    if (oWMS->PredefinedLayers().Count() > 0)
        FUseLayers.Assign(oWMS->PredefinedLayers().List());
    if (!oWMS->Error().isEmpty())
        throw EGIS_Exception(GIS_RS_ERR_SERVERERROR,
                             gis::detail::ReadableBody(oWMS->Error().toUtf8()), 0);
    // The bitmap size follows the viewer's canvas before the base class opens.
    if (auto* viewer = Viewer()) {
        FBitWidth = viewer->ViewerParent()->ControlCanvasWidth();
        FBitHeight = viewer->ViewerParent()->ControlCanvasHeight();
    }
    try {
        TGIS_LayerPixel::OpenInternal();
    } catch (const core::Exception& e) {
        throw EGIS_Exception(GIS_RS_ERR_SERVERERROR, e.Message(), 0);
    }
    // ForcedSRS is passed as "EPSG:n" only when n is 1 or more, and before ChooseCoordinateSystem
    // reads it; 0 passes nothing.
    if (FForcedSRS >= 1)
        oWMS->SetForcedSRS(QStringLiteral("EPSG:") + QString::number(FForcedSRS));

    ChooseCoordinateSystem();
    // The service's extent in the selected SRS replaces the layer box set while choosing the
    // system.
    if (!oWMS->SelectedSRS().isEmpty())
        SetExtent(oWMS->GetExtent(oWMS->SelectedSRS()));
    // Without an extent or a known system, the layer falls back to EPSG:4326 and the service's box
    // in it, or to the whole world (-180,-90,180,90) when the service gives none.
    if (Extent().IsEmpty() || GisIsUnknownCS(CS())) {
        oWMS->SetSelectedSRS(QStringLiteral("EPSG:4326"));
        // The system first: its axis order (lat,lon under 1.3.0) decides how
        // the service's box is read.
        TGIS_LayerPixel::SetCS(TGIS_CSFactory::ByEPSG(4326));
        TGIS_Extent e = oWMS->GetExtent(QStringLiteral("EPSG:4326"));
        if (e.IsEmpty())
            e = GisExtent(-180, -90, 180, 90);
        SetExtent(e);
    }
    FAllSRS.Assign(oWMS->AllSRS().List());

    // Sublayers are built only after the system is chosen and FUseLayers is final.
    BuildSubLayers();
    ReadConfig();

    // Limits of no pixels or less would ask for empty or negative images.
    auto limit = [](int _v) { return _v > 0 ? _v : -1; };
    iMaxWidth =
        limit(ReadGlobalSettingInteger(QStringLiteral("TGIS_LayerWMS.MaxWidth"), iMaxWidth));
    iMaxHeight =
        limit(ReadGlobalSettingInteger(QStringLiteral("TGIS_LayerWMS.MaxHeight"), iMaxHeight));
    // -1 means unset. Unless both the width and the height limit are set, the service's own maxima
    // are used, so MaxWidth=2048 given alone still yields the service's pair.
    if (iMaxWidth == -1 || iMaxHeight == -1)
        SetMaxTileSize({oWMS->MaxWidth(), oWMS->MaxHeight()});
    else
        SetMaxTileSize({iMaxWidth, iMaxHeight});

    sFullInfo = QStringLiteral("OpenGIS Web Map Service (WMS)\r\n") + oWMS->ServiceVersion() +
                QStringLiteral("\r\n") + oWMS->ServiceInfo();
    if (!cInfo.isEmpty())
        sFullInfo += QStringLiteral("\n\r") + cInfo;
    if (!cCopyright.isEmpty())
        sFullInfo += QStringLiteral("\n\r") + cCopyright;
    SetFileInfo(sFullInfo);
    SetFileCopyrights(cCopyright);
}
