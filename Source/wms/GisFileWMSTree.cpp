// Questions on the service's layer tree: layers by name, queryable layers,
// boxes in a coordinate system, the default layer and layer descriptions.

#include "GisFileWMS.h"
#include "core/Text.h"

namespace gis::detail {

namespace {

// Split at ":" with empty parts skipped.
QStringList SrsParts(const QString& _srs)
{
    // "EPSG:4326" gives ["EPSG","4326"], and "EPSG::4326" gives the same two parts, so callers
    // read the code at index 1.
    return _srs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString PathOf(const T_wmsLayer* _node)
{
    // Collects the titles of all ancestors, root first, joined with backslashes; the node's own
    // title is left out. A node under "World" and then "Roads" gets World\Roads. The root gets an
    // empty path, because chop(1) leaves an empty string empty.
    QStringList titles;
    for (const T_wmsLayer* p = _node->parent; p; p = p->parent)
        titles.prepend(p->title);
    QString path;
    for (const QString& t : titles)
        path += t + QLatin1Char('\\');
    path.chop(1);
    return path;
}

} // namespace

T_wmsLayer* T_wmsCapabilities::FindLayerByName(T_wmsLayer* _layer, const QString& _name)
{
    // The search is depth-first, a parent before its children and children in list order. The
    // first match wins, so a duplicate name resolves to the layer met earliest; a null start
    // yields null.
    if (!_layer)
        return nullptr;
    if (_layer->name == _name)
        return _layer;
    for (const auto& sub : _layer->subLayers)
        if (T_wmsLayer* found = FindLayerByName(sub.get(), _name))
            return found;
    return nullptr;
}

T_wmsLayer* T_wmsCapabilities::LayerByName(const QString& _name) const
{
    // The root takes the service's name after reading; it is not indexed.
    if (_name.isEmpty() || oLayersHierarchy->name == _name)
        return FindLayerByName(oLayersHierarchy.get(), _name);
    // Every other name is looked up only in oLayersByName, so a name missing from the index yields
    // null without a tree search. An empty name searches the tree for a layer whose name is empty.
    return oLayersByName.value(_name, nullptr);
}

bool T_wmsCapabilities::IsLayerQueryAble(T_wmsLayer* _layer, const QString& _name) const
{
    // A layer's own attribute decides; only a layer without one takes what its
    // nearest ancestor that has one says.
    const T_wmsLayer* found =
        _layer == oLayersHierarchy.get() ? LayerByName(_name) : FindLayerByName(_layer, _name);
    // The nearest layer that has the attribute decides. A layer without it, under a parent saying
    // false, under a root saying true, answers false. An unknown name, or a chain in which no
    // layer has the attribute, gives false.
    for (const T_wmsLayer* l = found; l; l = l->parent)
        if (l->hasQueryable)
            return l->isqueryable;
    return false;
}

QString T_wmsCapabilities::GetLayerPath(T_wmsLayer* _layer, const QString& _name) const
{
    // The lookup is the same as in IsLayerQueryAble; an unknown name gives an empty path, and so
    // does the root.
    const T_wmsLayer* l =
        _layer == oLayersHierarchy.get() ? LayerByName(_name) : FindLayerByName(_layer, _name);
    return l ? PathOf(l) : QString();
}

TGIS_Extent T_wmsCapabilities::GetMaxBndBox(const T_wmsLayer* _layer, const QString& _srs) const
{
    if (!_layer)
        return GisNoWorld();
    // A layer's own box for _srs, matched by core::SameText, ends the search at that layer, and
    // its children are not consulted. Only a layer without such a box returns the MaxExtent union
    // of its children's results. A leaf with no match, and a null layer, give GisNoWorld().
    for (const auto& box : _layer->boundingBox)
        if (core::SameText(box->srs, _srs))
            return box->boundingBox;
    TGIS_Extent e = GisNoWorld();
    for (const auto& sub : _layer->subLayers)
        e = MaxExtent(e, GetMaxBndBox(sub.get(), _srs));
    return e;
}

TGIS_Extent T_wmsCapabilities::GetMaxLatLonBndBox(const T_wmsLayer* _layer) const
{
    if (!_layer)
        return GisNoWorld();
    // Unlike GetMaxBndBox, this always unions the layer's own latitude/longitude box with those of
    // every descendant.
    TGIS_Extent e = _layer->latLonBndBox;
    for (const auto& sub : _layer->subLayers)
        e = MaxExtent(e, GetMaxLatLonBndBox(sub.get()));
    return e;
}

QString T_wmsCapabilities::FindDefaultLayer() const
{
    const T_wmsLayer* l = oLayersHierarchy.get();
    // Follows the first child at each level down to a leaf and returns that leaf's name, which may
    // be empty. oLayersHierarchy is dereferenced without a check, so a tree must already exist.
    while (!l->subLayers.empty())
        l = l->subLayers.front().get();
    return l->name;
}

void T_wmsCapabilities::Dump(const T_wmsLayer* _layer, core::TStringList& _list,
                             core::TStringList& _hier, core::TStringList& _cat) const
{
    if (!_layer)
        return;
    // Only leaves are recorded. _hier maps a leaf's ancestor path to its leaves' names, each new
    // name put in front with ';': leaves "a" and then "b" under one path give "a;" and then
    // "b;a;". An unnamed leaf still adds ";" there but stays out of _list and _cat.
    if (_layer->subLayers.empty()) {
        const QString path = PathOf(_layer);
        _hier.SetValues(path, _layer->name + QLatin1Char(';') + _hier.Values(path));
        if (!_layer->name.isEmpty()) {
            _list.SetValues(_layer->name, _layer->title);
            _cat.Add(_layer->name);
        }
    }
    for (const auto& sub : _layer->subLayers)
        Dump(sub.get(), _list, _hier, _cat);
}

} // namespace gis::detail

using gis::detail::T_wmsCapabilities;
using gis::detail::T_wmsLayer;

TGIS_Extent TGIS_FileWMS::GetExtent(const QString& _srs) const
{
    const T_wmsCapabilities& r = *wmsCapabilities;
    // A box declared for _srs is used first. When such a box exists and the axes are swapped, X
    // and Y are exchanged to match the map's order.
    TGIS_Extent e = r.GetMaxBndBox(r.oLayersHierarchy.get(), _srs);
    if (!e.IsEmpty() && AxisOrderSwapped())
        e = GisExtent(e.YMin, e.XMin, e.YMax, e.XMax);
    // Without a declared box, the union of latitude/longitude boxes is projected from EPSG:4326
    // into the system named in _srs. "WGS84(DD)" stands for 4326, and any other second part is
    // read as an EPSG code. An unknown or unparsable system leaves the box unprojected.
    if (e.IsEmpty()) {
        e = r.GetMaxLatLonBndBox(r.oLayersHierarchy.get());
        const QStringList parts = gis::detail::SrsParts(_srs);
        const TGIS_CSCoordinateSystem* cs = nullptr;
        if (parts.size() >= 2) {
            if (core::SameText(parts[1], QStringLiteral("WGS84(DD)")))
                cs = TGIS_CSFactory::ByEPSG(4326);
            else if (const auto code = core::TryStrToInt(parts[1]))
                cs = TGIS_CSFactory::ByEPSG(*code);
            if (GisIsUnknownCS(cs))
                cs = nullptr;
        }
        if (cs && !e.IsEmpty()) {
            e = cs->ExtentFromCS(TGIS_CSFactory::ByEPSG(4326), e);
            // If any coordinate exceeds 3.4e38 after projection, the result is discarded as
            // GisNoWorld().
            if (e.XMin > 3.4e38 || e.YMin > 3.4e38 || e.XMax > 3.4e38 || e.YMax > 3.4e38)
                e = GisNoWorld();
        }
    }
    // A predefined box replaces an empty extent; otherwise the result is narrowed to the part both
    // share.
    if (!r.ePredefinedBBox.IsEmpty())
        e = e.IsEmpty() ? r.ePredefinedBBox : CommonExtent(e, r.ePredefinedBBox);
    return e;
}

bool TGIS_FileWMS::VerifySRS(const QString& _srs) const
{
    const T_wmsCapabilities& r = *wmsCapabilities;
    // A system counts as supported when the tree, searched as GetMaxBndBox does, yields a nonempty
    // box for it.
    return !r.GetMaxBndBox(r.oLayersHierarchy.get(), _srs).IsEmpty();
}

bool TGIS_FileWMS::IsLayerQueryAble(const QString& _name) const
{
    const T_wmsCapabilities& r = *wmsCapabilities;
    return r.IsLayerQueryAble(r.oLayersHierarchy.get(), _name);
}

namespace {

// Entries for the children of _node, one per style; grandchildren hang under
// the entry of a child's last style.
void AddChildren(const T_wmsLayer* _node, TGIS_WMSLayer& _entry)
{
    for (const auto& c : _node->subLayers) {
        TGIS_WMSLayer* last = nullptr;
        // Each style gives the child its own entry, so a child with styles "a" and "b" gets two
        // entries. A child listing no styles gets no entry, and its whole subtree is left out.
        for (const QString& style : c->styles) {
            auto e = std::make_unique<TGIS_WMSLayer>();
            e->Name = c->name;
            e->Title = c->title;
            e->Info = c->info;
            // The box, the system and the system box fall back to the parent's values when the
            // child has none; only one level up is consulted.
            e->LatLonBBox = c->latLonBndBox.IsEmpty() ? _node->latLonBndBox : c->latLonBndBox;
            if (!c->srs.isEmpty())
                e->CRS = c->srs.front();
            else if (!_node->srs.isEmpty())
                e->CRS = _node->srs.front();
            if (!c->boundingBox.empty())
                e->CRSBBox = c->boundingBox.front()->boundingBox;
            else if (!_node->boundingBox.empty())
                e->CRSBBox = _node->boundingBox.front()->boundingBox;
            e->Legend = c->legend.url;
            e->Style = style;
            e->MinScaleDenominator = c->minScale;
            e->MaxScaleDenominator = c->maxScale;
            last = e.get();
            _entry.SubLayers.push_back(std::move(e));
        }
        if (last)
            AddChildren(c.get(), *last);
    }
}

} // namespace

std::unique_ptr<TGIS_WMSLayer> TGIS_FileWMS::GetLayers() const
{
    const T_wmsLayer* root = wmsCapabilities->oLayersHierarchy.get();
    if (!root)
        return nullptr;
    // The root entry gets no style or scale range, and has no parent to fall back on.
    auto e = std::make_unique<TGIS_WMSLayer>();
    e->Name = root->name;
    e->Title = root->title;
    e->Info = root->info;
    if (!root->srs.isEmpty())
        e->CRS = root->srs.front();
    e->LatLonBBox = root->latLonBndBox;
    if (!root->boundingBox.empty())
        e->CRSBBox = root->boundingBox.front()->boundingBox;
    e->Legend = root->legend.url;
    AddChildren(root, *e);
    return e;
}

std::unique_ptr<TGIS_WMSLayer> TGIS_FileWMS::FindLayer(const QString& _name,
                                                       const TGIS_CSCoordinateSystem* _cs) const
{
    const T_wmsLayer* node = wmsCapabilities->LayerByName(_name);
    if (!node)
        return nullptr;
    auto e = std::make_unique<TGIS_WMSLayer>();
    e->Name = node->name;
    e->Title = node->title;
    // With a system that has an EPSG code, the first listed system with that code wins, and CRS
    // and CRSBBox keep their defaults if none matches. Without such a system, the first listed
    // system and the first box are taken.
    if (_cs && _cs->EPSG() > 0) {
        for (int i = 0; i < node->srs.size(); ++i) {
            const QStringList parts = gis::detail::SrsParts(node->srs[i]);
            const auto code = parts.size() >= 2 ? core::TryStrToInt(parts[1]) : std::nullopt;
            if (!code || *code != _cs->EPSG())
                continue;
            e->CRS = node->srs[i];
            // A box goes with the system its own attribute names; servers list
            // systems and boxes independently. Only boxes that name no system
            // pair by position.
            const gis::detail::T_wmsBoundingBox* pick = nullptr;
            for (const auto& box : node->boundingBox)
                if (core::SameText(box->srs, e->CRS)) {
                    pick = box.get();
                    break;
                }
            // For systems ["EPSG:4326","EPSG:3857"] with two boxes naming no system, matching 3857
            // at i = 1 takes the second box.
            if (!pick && i < int(node->boundingBox.size()) && node->boundingBox[i]->srs.isEmpty())
                pick = node->boundingBox[i].get();
            if (pick)
                e->CRSBBox = pick->boundingBox;
            break;
        }
    } else {
        if (!node->srs.isEmpty())
            e->CRS = node->srs.front();
        if (!node->boundingBox.empty())
            e->CRSBBox = node->boundingBox.front()->boundingBox;
    }
    e->LatLonBBox = node->latLonBndBox;
    e->Legend = node->legend.url;
    if (!node->styles.isEmpty())
        e->Style = node->styles.front();
    e->MinScaleDenominator = node->minScale;
    e->MaxScaleDenominator = node->maxScale;
    return e;
}

void TGIS_FileWMS::GetHierarchy(core::TStringList& _hierarchy, core::TStringList& _layers,
                                core::TStringList& _categories) const
{
    const T_wmsCapabilities& r = *wmsCapabilities;
    // Dump takes the layer list as its second argument and the hierarchy as its third, the reverse
    // of this method's order.
    r.Dump(r.oLayersHierarchy.get(), _layers, _hierarchy, _categories);
}
