/*
 * Keeps one process-wide list of layer-class registrations and chooses a class to open a given
 * path. The list is guarded by a mutex and kept in priority order. RegisterLayer normalises the
 * extensions and drops any entry with the same driver name before inserting the new one.
 * CreateLayerForPath takes a copy of the list through RegisteredLayers, so it can probe classes
 * without holding the lock. Each probe runs Accepts on a throwaway instance, and Make builds the
 * chosen layer.
 */
#include "gis/GisLayerRegistry.h"

#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisLayer.h"

#include <algorithm>
#include <mutex>

namespace {

// Items may be read or changed only while Lock is held.
struct Registry
{
    std::mutex Lock;
    std::vector<TGIS_RegisteredLayer> Items; // kept sorted by priority, stable
};

Registry& Reg()
{
    // A function-local static is built on first use, so a registration made while another file's
    // statics are being initialised still finds the registry constructed.
    static Registry r;
    return r;
}

std::unique_ptr<TGIS_Layer> Make(const TGIS_RegisteredLayer& reg, const QString& name,
                                 const QString& path)
{
    // A creator that yields null means no layer, and the caller receives null.
    std::unique_ptr<TGIS_Layer> layer = reg.Create();
    if (!layer)
        return nullptr;
    layer->SetName(name);
    layer->SetPath(path);
    layer->SetDriverName(reg.DriverName);
    return layer;
}

// Asks a class whether it reads the path; on yes the path may be rewritten.
bool Accepts(const TGIS_RegisteredLayer& reg, QString& path)
{
    // Each probe is a fresh instance that is discarded on return. An empty newPath from
    // PreRecognize keeps the path as it was.
    std::unique_ptr<TGIS_Layer> probe = reg.Create();
    if (!probe)
        return false;
    QString newPath;
    if (!probe->PreRecognize(path, newPath))
        return false;
    if (!newPath.isEmpty())
        path = newPath;
    return true;
}

} // namespace

void RegisterLayer(const QString& _name, const QString& _description, TGIS_LayerCreator _create,
                   const QString& _extensions, TGIS_RegisteredLayerType _layerType,
                   TGIS_RegisteredFormatType _formatType, TGIS_RegisteredOperations _operations,
                   bool _common)
{
    TGIS_RegisteredLayer reg;
    reg.DriverName = _name;
    reg.Description = _description;
    // SkipEmptyParts drops only truly empty pieces, so blank pieces are removed after trimming.
    // For example, " .SHP; json;;" becomes ".shp" and ".json".
    for (const QString& e : _extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString ext = core::Trim(e).toLower();
        if (ext.isEmpty())
            continue;
        if (!ext.startsWith(QLatin1Char('.')))
            ext.prepend(QLatin1Char('.'));
        reg.Extensions.append(ext);
    }
    reg.Create = std::move(_create);
    reg.LayerType = _layerType;
    reg.FormatType = _formatType;
    reg.Operations = _operations;
    reg.Priority = _common ? 100 : 110;

    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto same = [&](const TGIS_RegisteredLayer& x) {
        return core::AnsiSameText(x.DriverName, _name);
    };
    // Removing any earlier entry with the same name first makes a second registration replace the
    // first instead of adding a duplicate.
    r.Items.erase(std::remove_if(r.Items.begin(), r.Items.end(), same), r.Items.end());
    // The insertion point is the first entry with a strictly higher priority, so equal priorities
    // stay in registration order. With priorities [100, 100, 110], a new 100 goes in at index 2.
    auto pos =
        std::upper_bound(r.Items.begin(), r.Items.end(), reg.Priority,
                         [](int p, const TGIS_RegisteredLayer& x) { return p < x.Priority; });
    r.Items.insert(pos, std::move(reg));
}

void UnregisterLayer(const QString& _name)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.Lock);
    // Removes every entry whose name matches case-insensitively. An unknown name leaves the list
    // unchanged.
    r.Items.erase(std::remove_if(r.Items.begin(), r.Items.end(),
                                 [&](const TGIS_RegisteredLayer& x) {
                                     return core::AnsiSameText(x.DriverName, _name);
                                 }),
                  r.Items.end());
}

std::vector<TGIS_RegisteredLayer> RegisteredLayers()
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.Lock);
    // The copy is made under the lock, so callers can iterate it while others register.
    return r.Items;
}

std::unique_ptr<TGIS_Layer> CreateLayerForPath(const QString& _name, const QString& _path)
{
    // Work on a copy: a class's PreRecognize runs without the registry locked.
    const std::vector<TGIS_RegisteredLayer> regs = RegisteredLayers();
    QString path = _path;

    // 1. "path?DRIVER" as PathWithDriver writes it.
    const int q = path.lastIndexOf(QLatin1Char('?'));
    // The check q > 0 ignores a '?' at the very start. When the text after the last '?' names no
    // registered driver, the path, '?' included, goes on to the later steps. For example,
    // "data.x?MYDRV" opens "data.x" with MYDRV.
    if (q > 0) {
        const QString driver = path.mid(q + 1);
        for (const auto& reg : regs)
            if (!driver.isEmpty() && core::AnsiSameText(reg.DriverName, driver))
                return Make(reg, _name, path.left(q));
    }

    // 2. Web addresses and connector texts. File formats are asked after the
    // protocols, and only those that tell paths apart: a class that would take
    // any path at all (the base test) is no reader of web addresses.
    if (core::IsServerPath(path)) {
        // Pass 0 asks only protocol classes and pass 1 asks only the others, each pass in priority
        // order.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& reg : regs) {
                const bool protocol = reg.FormatType == TGIS_RegisteredFormatType::Protocol;
                if ((pass == 0) != protocol)
                    continue;
                if (!protocol) {
                    // A non-protocol class that accepts this made-up path is taken to accept
                    // anything, so it is skipped.
                    QString nonsense = QStringLiteral("fpc-registry-probe:///");
                    if (Accepts(reg, nonsense))
                        continue;
                }
                QString p = path;
                if (Accepts(reg, p))
                    return Make(reg, _name, p);
            }
        // When no class accepts, the first protocol class in priority order takes the path
        // unchanged. If no protocol class is registered, the result is null.
        for (const auto& reg : regs)
            if (reg.FormatType == TGIS_RegisteredFormatType::Protocol)
                return Make(reg, _name, path);
        return nullptr;
    }

    // 3. By extension.
    const QString ext = core::PathExtension(path).toLower();
    if (ext.isEmpty())
        return nullptr;
    for (const auto& reg : regs) {
        if (!reg.Extensions.contains(ext))
            continue;
        QString p = path;
        if (Accepts(reg, p))
            return Make(reg, _name, p);
    }
    return nullptr;
}
