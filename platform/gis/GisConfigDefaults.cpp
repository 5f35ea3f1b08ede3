// The configuration members of the pack's parameter classes, as far as they
// exist yet: no section key is read or written. The section-key units replace
// this file as a whole; defining a member there while it is still here is a
// duplicate-symbol error at link time, never a silent choice. The section
// list's members are weak, so that their own definitions replace them as soon
// as they are linked in.

#include "gis/GisParams.h"

void TGIS_ParamsMarker::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsMarker::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsLine::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsLine::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsArea::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsArea::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsLabel::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsLabel::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsChart::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsChart::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsRender::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsRender::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsPixel::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsPixel::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSection::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSection::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSectionVector::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSectionVector::SaveToConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSectionPixel::LoadFromConfig(TGIS_ConfigAbstract*) {}
void TGIS_ParamsSectionPixel::SaveToConfig(TGIS_ConfigAbstract*) {}

__attribute__((weak)) void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract*) {}
__attribute__((weak)) void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract*, bool) {}
__attribute__((weak)) void TGIS_ParamsList::LoadFromConfig(TGIS_ConfigAbstract*, bool, bool) {}
__attribute__((weak)) void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract*) {}
__attribute__((weak)) void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract*, bool) {}
__attribute__((weak)) void TGIS_ParamsList::SaveToConfig(TGIS_ConfigAbstract*, bool, bool) {}
