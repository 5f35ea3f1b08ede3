#pragma once

// The layer registry: layer classes register a driver name, the extensions they
// read and how to create them; CreateLayerForPath picks the class for a path.

#include "gis/GisTypes.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TGIS_Layer;

using TGIS_LayerCreator = std::function<std::unique_ptr<TGIS_Layer>()>;

struct TGIS_RegisteredLayer
{
    QString DriverName;
    QString Description;
    /// Lower-case extensions with their dot (".json").
    QStringList Extensions;
    TGIS_LayerCreator Create;
    TGIS_RegisteredLayerType LayerType = TGIS_RegisteredLayerType::Unknown;
    TGIS_RegisteredFormatType FormatType = TGIS_RegisteredFormatType::Unknown;
    TGIS_RegisteredOperations Operations;
    /// Lower values are asked first: 100 for common formats, 110 for others.
    int Priority = 110;
};

/// Registers a layer class. _extensions: ".a;.b" (any case). _common gives priority
/// 100, else 110. A second registration of the same driver name replaces the first.
void RegisterLayer(const QString& _name, const QString& _description, TGIS_LayerCreator _create,
                   const QString& _extensions, TGIS_RegisteredLayerType _layerType,
                   TGIS_RegisteredFormatType _formatType, TGIS_RegisteredOperations _operations,
                   bool _common);
/// Removes a registration (tests, plug-ins).
void UnregisterLayer(const QString& _name);
/// A copy of the registrations, in the order they are asked.
std::vector<TGIS_RegisteredLayer> RegisteredLayers();

/// A new, unopened layer for _path with Name _name and Path set; null when no class
/// takes the path. Choice, first match wins:
/// 1. a path ending in "?" and a registered driver name (the form PathWithDriver
///    writes): that class, the suffix removed;
/// 2. a server path (web address, connector text): the protocol classes, then the
///    others that do not take every path, asked in priority order through
///    PreRecognize; when none accepts, the first protocol class;
/// 3. the classes that list the path's extension, in priority order, the first
///    whose PreRecognize accepts.
/// A class's PreRecognize may rewrite the path.
std::unique_ptr<TGIS_Layer> CreateLayerForPath(const QString& _name, const QString& _path);
