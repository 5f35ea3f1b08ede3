// The configuration members of the pack's layer and parameter classes, as far
// as they exist yet: the name of a layer's own configuration file is kept, and
// no layer or section key is read or written. The layer-key and section-key
// units replace this file as a whole; defining a member there while it is still
// here is a duplicate-symbol error at link time, never a silent choice.

#include "core/Text.h"
#include "gis/GisLayer.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisParams.h"

void TGIS_Layer::SetConfigName(const QString& _value)
{
    FConfigFile.reset();
    FConfigName = core::Trim(_value);
}
void TGIS_Layer::ReadConfigCS(TGIS_ConfigAbstract*) {}
void TGIS_Layer::ReadConfigProperties(TGIS_ConfigAbstract*) {}
void TGIS_Layer::WriteConfigProperties(TGIS_ConfigAbstract*) {}
void TGIS_Layer::ReadConfig() {}
QString TGIS_Layer::ReadConfigParam(const QString&)
{
    return QString();
}
void TGIS_Layer::RereadConfig() {}
void TGIS_Layer::WriteConfig() {}
void TGIS_Layer::PrepareReadConfigCS() {}

void TGIS_LayerGroup::ReadConfig() {}
void TGIS_LayerGroup::WriteConfig() {}

void TGIS_LayerPixel::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
}
void TGIS_LayerPixel::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
}
void TGIS_LayerVector::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
}
void TGIS_LayerVector::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
}
void TGIS_DynamicAggregatorAbstract::ReadConfigProperties(TGIS_ConfigAbstract*) {}
void TGIS_DynamicAggregatorAbstract::WriteConfigProperties(TGIS_ConfigAbstract*) {}
