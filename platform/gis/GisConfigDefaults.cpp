// Stand-ins for the configuration members of the pack's classes, used until the
// configuration units (Source/) supply their own definitions. Every definition
// here is weak: a definition of the same member elsewhere in the program wins at
// link time, so both can be built into the library together.
//
// The stand-ins keep a layer usable without configuration files: the name of
// the own configuration file is stored, nothing is read or written.

#include "core/Text.h"
#include "gis/GisLayer.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisParams.h"

#define GIS_WEAK __attribute__((weak))

GIS_WEAK void TGIS_Layer::SetConfigName(const QString& _value)
{
    FConfigFile.reset();
    FConfigName = core::Trim(_value);
}
GIS_WEAK void TGIS_Layer::ReadConfigCS(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_Layer::ReadConfigProperties(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_Layer::WriteConfigProperties(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_Layer::ReadConfig() {}
GIS_WEAK QString TGIS_Layer::ReadConfigParam(const QString&)
{
    return QString();
}
GIS_WEAK void TGIS_Layer::RereadConfig() {}
GIS_WEAK void TGIS_Layer::WriteConfig() {}
GIS_WEAK void TGIS_Layer::PrepareReadConfigCS() {}

GIS_WEAK void TGIS_LayerGroup::ReadConfig() {}
GIS_WEAK void TGIS_LayerGroup::WriteConfig() {}

GIS_WEAK void TGIS_LayerPixel::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
}
GIS_WEAK void TGIS_LayerPixel::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
}
GIS_WEAK void TGIS_LayerVector::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
}
GIS_WEAK void TGIS_LayerVector::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
}
GIS_WEAK void TGIS_DynamicAggregatorAbstract::ReadConfigProperties(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_DynamicAggregatorAbstract::WriteConfigProperties(TGIS_ConfigAbstract*) {}

GIS_WEAK void TGIS_ParamsMarker::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsMarker::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsLine::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsLine::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsArea::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsArea::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsLabel::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsLabel::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsChart::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsChart::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsRender::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsRender::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsPixel::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsPixel::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSection::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSection::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSectionVector::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSectionVector::SaveToConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSectionPixel::LoadFromConfig(TGIS_ConfigAbstract*) {}
GIS_WEAK void TGIS_ParamsSectionPixel::SaveToConfig(TGIS_ConfigAbstract*) {}
