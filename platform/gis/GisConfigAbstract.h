#pragma once

// TGIS_ConfigAbstract: what the pack's layers and viewer hold of a configuration
// file. The configuration units derive their configuration object from it and
// cast back to reach its operations.

#include "gis/GisTypes.h"

class TGIS_ConfigAbstract : public TGIS_Object
{
public:
    ~TGIS_ConfigAbstract() override = default;

protected:
    TGIS_ConfigAbstract() = default;
};
