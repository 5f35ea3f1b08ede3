// The service object of the WMS layer: loading and the selection state.

#include "GisFileWMS.h"

#include "core/Text.h"

using gis::detail::T_wmsCapabilities;

// Presents a WMS service through a T_wmsCapabilities reader that it owns and creates together with
// the owning layer; most accessors just forward to the reader's state. Load copies the password
// event, time-out and user agent into the reader, and fetches the capabilities when no stream is
// given. When the path holds a GetMap request, it parses that request's presets instead of the
// document. Load then records the default layer, clears the selected SRS and copies the reader's
// error. AllSRS replaces the list with the predefined SRS when one is set. ForcedSRS falls back to
// that same SRS, and DefaultSRS is the first listed system, or empty when there is none.
TGIS_FileWMS::TGIS_FileWMS(TGIS_Layer* _layer)
    : wmsCapabilities(std::make_unique<T_wmsCapabilities>(_layer)), oLayer(_layer)
{
}

TGIS_FileWMS::~TGIS_FileWMS() = default;

void TGIS_FileWMS::Load(const QString& _path, core::TStream* _xml)
{
    bool hasGetCap = false, hasGetMap = false;
    T_wmsCapabilities::TestPath(_path, hasGetCap, hasGetMap);
    T_wmsCapabilities& r = *wmsCapabilities;
    r.FOnPassword = FOnPassword;
    r.iTimeOut = FTimeOut;
    r.sUserAgent = FUserAgent;
    if (!_xml)
        r.GetCapabilities(_path);
    if (hasGetMap)
        r.ParsePredefined();
    else
        r.Parse(_xml);
    FDefaultLayer = r.FindDefaultLayer();
    FSelectedSRS.clear();
    FError = r.sError;
}

QString TGIS_FileWMS::ServiceInfo() const
{
    return wmsCapabilities->sTitle + QStringLiteral("\r\n") + wmsCapabilities->sAbstract;
}

const core::TStringList& TGIS_FileWMS::AllSRS()
{
    T_wmsCapabilities& r = *wmsCapabilities;
    if (!r.sPredefinedSRS.isEmpty()) {
        r.oAllSRS.Clear();
        r.oAllSRS.Add(r.sPredefinedSRS);
    }
    return r.oAllSRS;
}

QString TGIS_FileWMS::ForcedSRS() const
{
    return FForcedSRS.isEmpty() ? wmsCapabilities->sPredefinedSRS : FForcedSRS;
}

QString TGIS_FileWMS::DefaultSRS() const
{
    const core::TStringList& all = wmsCapabilities->oAllSRS;
    return all.Count() > 0 ? all[0] : QString();
}
