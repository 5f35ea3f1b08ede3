// The other JSON dialects the layer reads: TopoJSON (shared, optionally
// quantised arcs), CityJSON (3D city objects on a shared vertex list) and Esri
// JSON (features with "geometry" and "attributes").

#include "GisFileJSON.h"
#include "GisLayerJSON.h"
#include "core/Exceptions.h"
#include "core/Text.h"

#include <vector>

namespace {

using gis::detail::JSONIsArray;
using gis::detail::JSONNumber;

// True only for values the parser typed as Int or Double, so a numeric string such as "2" does not
// count as a number here.
bool IsNumber(const TGIS_JSONObject* _obj)
{
    const TGIS_JSONType t = JSONObjectDataType(_obj);
    return t == TGIS_JSONType::Int || t == TGIS_JSONType::Double;
}

/// The _n numbers of an array of exactly _n numbers; zeros otherwise.
void ReadTriple(const TGIS_JSONObject* _obj, int _n, double _out[3])
{
    // All three slots are zeroed even when _n is 2, so a caller that reads the third slot after a
    // two-number read always gets 0.
    _out[0] = _out[1] = _out[2] = 0;
    // The count must match exactly: a "scale" of three numbers read with _n 2 gives zeros, not its
    // first two numbers.
    if (!JSONIsArray(_obj) || _obj->AsArray()->Count() != _n)
        return;
    // Every element is checked before any is written, so an array such as [1, "x"] leaves all
    // zeros rather than a half-filled result.
    for (int i = 0; i < _n; ++i)
        if (!IsNumber(_obj->AsArray()->Items(i)))
            return;
    for (int i = 0; i < _n; ++i)
        _out[i] = _obj->AsArray()->Items(i)->AsDouble();
}

/// Sets a field and leaves it unset when the value does not fit its type.
void SetFieldLenient(TGIS_Shape* _shape, const QString& _name, const core::Variant& _value)
{
    // Only core::EConvertError is swallowed; any other exception from SetField still reaches the
    // caller.
    try {
        _shape->SetField(_name, _value);
    } catch (const core::EConvertError&) {
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TopoJSON

void TGIS_LayerJSON::readTopology(const TGIS_JSONObject* _root)
{
    // Cleared first so that a transform left by an earlier document cannot scale this one;
    // readTopoArcs and readPosition both consult it.
    hasTransform = false;
    const TGIS_JSONObject* t;
    // A "transform" member alone turns scaling on: a missing or malformed "scale" or "translate"
    // reads as zeros through ReadTriple.
    if (JSONObjectHas(QStringLiteral("transform"), _root, t)) {
        double s[3], tr[3];
        ReadTriple(JSONObjectMember(QStringLiteral("scale"), t), 2, s);
        ReadTriple(JSONObjectMember(QStringLiteral("translate"), t), 2, tr);
        transform.scale.x = s[0];
        transform.scale.y = s[1];
        transform.translate.x = tr[0];
        transform.translate.y = tr[1];
        hasTransform = true;
    }
    const TGIS_JSONObject* objects;
    // The "arcs" member is kept in the arcs field for readTopoArcs to index while the objects are
    // read; OpenInternal's lock clears it after the open.
    const bool hasArcs = JSONObjectHas(QStringLiteral("arcs"), _root, arcs);
    if (!hasArcs || !JSONObjectHas(QStringLiteral("objects"), _root, objects))
        return;
    TGIS_JSONIter it;
    // Members of "objects" that are not JSON objects are skipped; every other one is dispatched on
    // its own "type" through readObject.
    for (bool ok = JSONObjectFindFirst(objects, it); ok; ok = JSONObjectFindNext(it)) {
        if (JSONObjectDataType(it.val) != TGIS_JSONType::Object)
            continue;
        // The field is added before readObject so that readTopoGeometry, which sets "id" only when
        // the field exists, can fill it for this object.
        if (FindField(QStringLiteral("id")) < 0)
            AddFieldInternal(QStringLiteral("id"), TGIS_FieldType::String, 1, 0);
        readObject(it.val);
    }
    JSONObjectFindClose(it);
}

bool TGIS_LayerJSON::readTopoGeometry(const TGIS_JSONObject* _obj, TGIS_GeoJSONType _type)
{
    const TGIS_JSONObject* list;
    if (!JSONObjectHas(QStringLiteral("arcs"), _obj, list))
        return false;
    // LineString and MultiLineString become Arc shapes; Polygon, MultiPolygon and any other type
    // become Polygon shapes.
    TGIS_Shape* s =
        newShape(_type == TGIS_GeoJSONType::LineString || _type == TGIS_GeoJSONType::MultiLineString
                     ? TGIS_ShapeType::Arc
                     : TGIS_ShapeType::Polygon,
                 TGIS_DimensionType::XYZM);
    {
        // The braces end the edit object's life before the id is set below.
        gis::detail::JSONShapeEdit edit(s);
        // A LineString's "arcs" is one flat list of arc indexes, read into a single part.
        if (_type == TGIS_GeoJSONType::LineString) {
            s->AddPart();
            readTopoArcs(list, s);
        } else if (JSONIsArray(list)) {
            const TGIS_JSONArray& a = *list->AsArray();
            for (int i = 0; i < a.Count(); ++i) {
                // For Polygon and MultiLineString each element is one ring or line of arc indexes
                // and gets its own part; a null element still adds an empty part.
                if (_type != TGIS_GeoJSONType::MultiPolygon) {
                    s->AddPart();
                    if (a[i])
                        readTopoArcs(a[i], s);
                    continue;
                }
                // A MultiPolygon nests one level more: the rings of every polygon all become parts
                // of this one shape, with no mark of where one polygon ends.
                if (!JSONIsArray(a[i]))
                    continue;
                const TGIS_JSONArray& rings = *a[i]->AsArray();
                for (int j = 0; j < rings.Count(); ++j) {
                    s->AddPart();
                    if (JSONIsArray(rings[j]))
                        readTopoArcs(rings[j], s);
                }
            }
        }
    }
    const TGIS_JSONObject* id;
    // Set only when readTopology added the "id" field; a value the field cannot take is left unset
    // by SetFieldLenient.
    if (JSONObjectHas(QStringLiteral("id"), _obj, id) && FindField(QStringLiteral("id")) >= 0)
        SetFieldLenient(s, QStringLiteral("id"), id ? id->AsString() : QString());
    return true;
}

// Each reference is an arc index: i >= 0 reads arc i forward and a negative i reads arc -1 - i
// backward, so -1 means arc 0 reversed and -3 arc 2 reversed; the points of all referenced arcs
// are appended to the shape's current part in turn.
void TGIS_LayerJSON::readTopoArcs(const TGIS_JSONObject* _list, TGIS_Shape* _shape) const
{
    if (!JSONIsArray(_list))
        return;
    const TGIS_JSONArray* all = JSONIsArray(arcs) ? arcs->AsArray() : nullptr;
    const TGIS_JSONArray& refs = *_list->AsArray();
    std::vector<TGIS_Point3D> points;
    for (int k = 0; k < refs.Count(); ++k) {
        // A null reference reads as 0, that is, arc 0 forward.
        const int i = refs[k] ? refs[k]->AsInteger() : 0;
        const bool reversed = i < 0;
        const int index = reversed ? -1 - i : i;
        // An index past the arc list ends the whole list at once, keeping the points already
        // added; a non-array arc at a valid index is only skipped.
        if (!all || index >= all->Count())
            return;
        const TGIS_JSONObject* arc = all->Items(index);
        if (!JSONIsArray(arc))
            continue;
        points.clear();
        // The running sums restart for every arc: with a transform each position after the first
        // is a delta from the one before, so [[10,20],[1,-2]] decodes to (10,20) then (11,18)
        // before scaling; without one the sums are simply replaced.
        double sx = 0, sy = 0;
        const TGIS_JSONArray& positions = *arc->AsArray();
        for (int j = 0; j < positions.Count(); ++j) {
            const TGIS_JSONObject* pos = positions[j];
            // A position of fewer than two numbers gives no point.
            if (!JSONIsArray(pos) || pos->AsArray()->Count() < 2)
                continue;
            const TGIS_JSONArray& p = *pos->AsArray();
            if (hasTransform) {
                sx += JSONNumber(p[0]);
                sy += JSONNumber(p[1]);
            } else {
                sx = JSONNumber(p[0]);
                sy = JSONNumber(p[1]);
            }
            // The third and fourth numbers become Z and M unchanged; only X and Y are scaled and
            // translated.
            TGIS_Point3D pt{sx, sy, p.Count() > 2 ? JSONNumber(p[2]) : 0,
                            p.Count() > 3 ? JSONNumber(p[3]) : 0};
            if (hasTransform) {
                pt.X = pt.X * transform.scale.x + transform.translate.x;
                pt.Y = pt.Y * transform.scale.y + transform.translate.y;
            }
            points.push_back(pt);
        }
        // Reversal comes after decoding because the deltas only add up walking forward through the
        // arc.
        if (reversed)
            for (auto p = points.rbegin(); p != points.rend(); ++p)
                _shape->AddPoint3D(*p);
        else
            for (const TGIS_Point3D& p : points)
                _shape->AddPoint3D(p);
    }
}

// ---------------------------------------------------------------------------
// CityJSON

void TGIS_LayerJSON::readCityJSON(const TGIS_JSONObject* _root)
{
    // Cleared so that only this document's own "transform" applies; readCityRing reads it.
    hasTransform = false;
    const TGIS_JSONObject* v;
    if (JSONObjectHas(QStringLiteral("transform"), _root, v)) {
        double s[3], tr[3];
        // CityJSON's transform has three numbers per member, so Z is scaled as well, unlike
        // TopoJSON's two.
        ReadTriple(JSONObjectMember(QStringLiteral("scale"), v), 3, s);
        ReadTriple(JSONObjectMember(QStringLiteral("translate"), v), 3, tr);
        transform.scale = {s[0], s[1], s[2]};
        transform.translate = {tr[0], tr[1], tr[2]};
        hasTransform = true;
    }
    const TGIS_JSONObject* meta;
    if (JSONObjectHas(QStringLiteral("metadata"), _root, meta)) {
        const TGIS_JSONObject* ext;
        // "geographicalExtent" is tried first and "bbox" only when it is absent; the six numbers
        // are taken in the order XMin, YMin, ZMin, XMax, YMax, ZMax.
        if (JSONObjectHas(QStringLiteral("geographicalExtent"), meta, ext) ||
            JSONObjectHas(QStringLiteral("bbox"), meta, ext)) {
            if (ext) {
                auto at = [ext](int _i) { return JSONNumber(ext->O(_i)); };
                TGIS_Extent3D e;
                e.XMin = at(0);
                e.YMin = at(1);
                e.ZMin = at(2);
                e.XMax = at(3);
                e.YMax = at(4);
                e.ZMax = at(5);
                // The M range is fixed at zero, and an empty extent leaves the layer's extent
                // untouched.
                e.MMin = e.MMax = 0;
                if (!e.IsEmpty())
                    SetExtent3D(e);
            }
        }
        const TGIS_JSONObject* rs;
        // A "referenceSystem" text wins over an EPSG code and is passed to SetCSByWKT as it
        // stands.
        if (JSONObjectHas(QStringLiteral("referenceSystem"), meta, rs)) {
            SetCSByWKT(rs ? rs->AsString() : QString());
        } else if (const TGIS_JSONObject* epsg = meta->O(QStringLiteral("crs.epsg"))) {
            SetCSByEPSG(epsg->AsInteger());
        }
    }
    const TGIS_JSONObject* objects;
    // The shared vertex list is kept in the arcs field, the slot TopoJSON uses for its arcs, and
    // readCityRing indexes it.
    const bool hasVertices = JSONObjectHas(QStringLiteral("vertices"), _root, arcs);
    // Without "vertices", or with "CityObjects" missing, null, not an object or empty, no fields
    // are added and nothing is read.
    if (!hasVertices || !JSONObjectHas(QStringLiteral("CityObjects"), _root, objects) || !objects ||
        !objects->AsObject() || objects->AsObject()->Count() == 0)
        return;
    // Both fields exist before the first object is read, since readCityObject sets them on the
    // shapes it makes.
    if (FindField(QStringLiteral("id")) < 0)
        AddFieldInternal(QStringLiteral("id"), TGIS_FieldType::String, 1, 0);
    if (FindField(QStringLiteral("type")) < 0)
        AddFieldInternal(QStringLiteral("type"), TGIS_FieldType::String, 1, 0);
    TGIS_JSONIter it;
    // The member's key is the object's name and becomes the "id" of every shape the object
    // produces.
    for (bool ok = JSONObjectFindFirst(objects, it); ok; ok = JSONObjectFindNext(it))
        if (JSONObjectDataType(it.val) == TGIS_JSONType::Object)
            readCityObject(it.val, it.key);
    JSONObjectFindClose(it);
}

void TGIS_LayerJSON::readCityObject(const TGIS_JSONObject* _obj, const QString& _name)
{
    // Reset so that an object whose geometries make no shape does not set its "type" and
    // attributes on the previous object's shape.
    currShape = nullptr;
    const TGIS_JSONObject* geoms;
    if (!JSONObjectHas(QStringLiteral("geometry"), _obj, geoms))
        return;
    if (JSONIsArray(geoms)) {
        const TGIS_JSONArray& a = *geoms->AsArray();
        for (int i = 0; i < a.Count(); ++i) {
            // Every geometry makes its own shape, and each one is given the object's name as "id".
            readCityGeometry(a[i]);
            if (currShape)
                SetFieldLenient(currShape, QStringLiteral("id"), _name);
        }
    }
    const TGIS_JSONObject* v;
    // Only the last shape made, the one currShape points to after the loop, receives the "type"
    // and the attributes; earlier shapes of the same object keep just the "id".
    if (JSONObjectHas(QStringLiteral("type"), _obj, v) && currShape)
        SetFieldLenient(currShape, QStringLiteral("type"), v ? v->AsString() : QString());
    if (JSONObjectHas(QStringLiteral("attributes"), _obj, v))
        readProperties(v);
}

void TGIS_LayerJSON::readCityGeometry(const TGIS_JSONObject* _obj)
{
    // Reset so that a geometry of an unhandled type leaves no shape for readCityObject to label.
    currShape = nullptr;
    const TGIS_JSONObject* b;
    if (!JSONObjectHas(QStringLiteral("boundaries"), _obj, b))
        return;
    // The levels of nesting between the boundaries and the rings.
    using T = TGIS_GeoJSONType;
    // depth counts the array levels between "boundaries" and its rings: a Solid's boundaries hold
    // shells, which hold surfaces, which hold rings, so its depth is 2.
    int depth;
    switch (geoJsonTypeOf(_obj)) {
    case T::MultiPoint:
        depth = -1;
        break;
    case T::MultiLineString:
        depth = 0;
        break;
    case T::MultiSurface:
    case T::CompositeSurface:
        depth = 1;
        break;
    case T::Solid:
        depth = 2;
        break;
    case T::MultiSolid:
    case T::CompositeSolid:
        depth = 3;
        break;
    // Any other type, a plain GeoJSON geometry name among them, makes no shape.
    default:
        return;
    }
    // A MultiPoint's boundaries is itself one flat list of vertex indexes, read as the single part
    // of a MultiPoint shape.
    if (depth < 0) {
        TGIS_Shape* s = newShape(TGIS_ShapeType::MultiPoint, TGIS_DimensionType::XYZ);
        gis::detail::JSONShapeEdit edit(s);
        s->AddPart();
        readCityRing(b, s);
        return;
    }
    // Every other type becomes one MultiPatch shape whose parts are all its rings, whatever solid,
    // shell or surface held them.
    TGIS_Shape* s = newShape(TGIS_ShapeType::MultiPatch, TGIS_DimensionType::XYZ);
    gis::detail::JSONShapeEdit edit(s);
    // Walks solids -> shells -> surfaces -> rings (as deep as the type goes),
    // skipping every level that is not an array.
    struct Walker
    {
        const TGIS_LayerJSON* L;
        TGIS_Shape* S;
        void Walk(const TGIS_JSONObject* _v, int _depth) const
        {
            if (!JSONIsArray(_v))
                return;
            const TGIS_JSONArray& a = *_v->AsArray();
            for (int i = 0; i < a.Count(); ++i) {
                if (!JSONIsArray(a[i]))
                    continue;
                if (_depth == 0) {
                    S->AddPart();
                    L->readCityRing(a[i], S);
                } else {
                    Walk(a[i], _depth - 1);
                }
            }
        }
    };
    // A Solid with boundaries [[[[0,1,2]]]] starts at depth 2, walks through the shell and the
    // surface, and at depth 0 adds one part holding vertices 0, 1 and 2.
    Walker{this, s}.Walk(b, depth);
}

void TGIS_LayerJSON::readCityRing(const TGIS_JSONObject* _ring, TGIS_Shape* _shape) const
{
    if (!JSONIsArray(_ring))
        return;
    const TGIS_JSONArray* vertices = JSONIsArray(arcs) ? arcs->AsArray() : nullptr;
    const TGIS_JSONArray& idx = *_ring->AsArray();
    // Indexes are read from last to first, so a ring [0,1,2] adds vertices 2, 1 and 0 in that
    // order.
    for (int k = idx.Count() - 1; k >= 0; --k) {
        const int i = idx[k] ? idx[k]->AsInteger() : 0;
        // A negative or out-of-range index ends the ring, keeping the points already added, which
        // are those from the end of the list.
        if (!vertices || i < 0 || i >= vertices->Count())
            return;
        const TGIS_JSONObject* v = vertices->Items(i);
        // A vertex that is no array, or is short, reads its missing numbers as 0.
        const TGIS_JSONArray* c = JSONIsArray(v) ? v->AsArray() : nullptr;
        auto at = [c](int _j) { return c && _j < c->Count() ? JSONNumber(c->Items(_j)) : 0.0; };
        TGIS_Point3D p{at(0), at(1), at(2), at(3)};
        // All three axes are transformed here, with the three-number scale and translate
        // readCityJSON read; M stays as read.
        if (hasTransform) {
            p.X = p.X * transform.scale.x + transform.translate.x;
            p.Y = p.Y * transform.scale.y + transform.translate.y;
            p.Z = p.Z * transform.scale.z + transform.translate.z;
        }
        _shape->AddPoint3D(p);
    }
}

// ---------------------------------------------------------------------------
// Esri JSON

void TGIS_LayerJSON::readEsriJSON(const TGIS_JSONObject* _root)
{
    // Services spell the type names in more than one way
    // ("esriGeometryMultipoint"), so they are matched ignoring case.
    esriType = TGIS_EsriJSONObjectType::Unknown;
    // Any other or missing "geometryType" leaves the type Unknown, and readEsriFeature then makes
    // no shape for any feature.
    const TGIS_JSONObject* gt = JSONObjectMember(QStringLiteral("geometryType"), _root);
    if (JSONObjectDataType(gt) == TGIS_JSONType::String) {
        const QString g = gt->AsString();
        if (core::SameText(g, QStringLiteral("esriGeometryPoint")))
            esriType = TGIS_EsriJSONObjectType::Point;
        else if (core::SameText(g, QStringLiteral("esriGeometryMultiPoint")))
            esriType = TGIS_EsriJSONObjectType::MultiPoint;
        else if (core::SameText(g, QStringLiteral("esriGeometryPolyline")))
            esriType = TGIS_EsriJSONObjectType::Polyline;
        else if (core::SameText(g, QStringLiteral("esriGeometryPolygon")))
            esriType = TGIS_EsriJSONObjectType::Polygon;
    }

    const TGIS_JSONObject* fields;
    const TGIS_JSONObject* aliases;
    // A "fields" list takes precedence; "fieldAliases" is consulted only when "fields" is absent.
    if (JSONObjectHas(QStringLiteral("fields"), _root, fields)) {
        const TGIS_JSONArray* a = JSONIsArray(fields) ? fields->AsArray() : nullptr;
        for (int i = 0; a && i < a->Count(); ++i) {
            const TGIS_JSONObject* f = a->Items(i);
            const TGIS_JSONObject* name;
            const TGIS_JSONObject* type;
            if (!f || !JSONObjectHas(QStringLiteral("name"), f, name) ||
                !JSONObjectHas(QStringLiteral("type"), f, type))
                continue;
            const QString fname = name ? name->AsString() : QString();
            // Nameless entries are skipped, and so is a name already present, so a field listed
            // twice keeps its first definition.
            if (fname.isEmpty() || FindField(fname) >= 0)
                continue;
            const QString t = type ? type->AsString() : QString();
            bool uid = false;
            // These type names are compared exactly, unlike the geometry types; OID and Integer
            // give Number fields of width 10, SmallInteger width 5, Double a Float, and any other
            // type a String of width 1.
            if (t == QLatin1String("esriFieldTypeOID")) {
                AddFieldInternal(fname, TGIS_FieldType::Number, 10, 0);
                uid = true;
            } else if (t == QLatin1String("esriFieldTypeSmallInteger")) {
                AddFieldInternal(fname, TGIS_FieldType::Number, 5, 0);
            } else if (t == QLatin1String("esriFieldTypeInteger")) {
                AddFieldInternal(fname, TGIS_FieldType::Number, 10, 0);
            } else if (t == QLatin1String("esriFieldTypeDouble")) {
                AddFieldInternal(fname, TGIS_FieldType::Float, 0, 0);
            } else {
                AddFieldInternal(fname, TGIS_FieldType::String, 1, 0);
            }
            // The field just added is taken to be the last one.
            TGIS_FieldInfo* fi = FieldInfo(FieldsCount() - 1);
            const TGIS_JSONObject* len;
            // A "length" member overrides the width for any field type, Number and Float included.
            if (JSONObjectHas(QStringLiteral("length"), f, len)) {
                fi->Width = len ? len->AsInteger() : 0;
                fi->NewWidth = fi->Width;
            }
            if (uid)
                fi->IsUID = true;
        }
    } else if (JSONObjectHas(QStringLiteral("fieldAliases"), _root, aliases)) {
        // Each alias key becomes a String field; the alias texts themselves are not used.
        TGIS_JSONIter it;
        for (bool ok = JSONObjectFindFirst(aliases, it); ok; ok = JSONObjectFindNext(it))
            if (!it.key.isEmpty() && FindField(it.key) < 0)
                AddFieldInternal(it.key, TGIS_FieldType::String, 1, 0);
        JSONObjectFindClose(it);
    }

    const TGIS_JSONObject* features = JSONObjectMember(QStringLiteral("features"), _root);
    if (!JSONIsArray(features))
        return;
    const TGIS_JSONArray& a = *features->AsArray();
    const int count = a.Count();
    // The busy display is shaken on features 0, 100, 200 and so on.
    for (int i = 0; i < count; ++i) {
        readEsriFeature(a[i]);
        if (i % 100 == 0)
            RaiseBusyShake(this, i, count);
    }
}

void TGIS_LayerJSON::readEsriFeature(const TGIS_JSONObject* _obj)
{
    // Reset so that a feature with no usable geometry cannot put its attributes on the previous
    // feature's shape.
    currShape = nullptr;
    // Only X and Y are read; a position with fewer than two elements still adds a point at (0,0),
    // while a non-array position adds nothing.
    auto addPosition = [](const TGIS_JSONObject* _pos, TGIS_Shape* _s) {
        if (!JSONIsArray(_pos))
            return;
        const TGIS_JSONArray& p = *_pos->AsArray();
        if (p.Count() >= 2)
            _s->AddPoint3D({JSONNumber(p[0]), JSONNumber(p[1]), 0, 0});
        else
            _s->AddPoint3D({0, 0, 0, 0});
    };
    auto addPositions = [&](const TGIS_JSONObject* _list, TGIS_Shape* _s) {
        if (!JSONIsArray(_list))
            return;
        const TGIS_JSONArray& a = *_list->AsArray();
        for (int i = 0; i < a.Count(); ++i)
            addPosition(a[i], _s);
    };

    const TGIS_JSONObject* g;
    // A null geometry makes no shape.
    if (JSONObjectHas(QStringLiteral("geometry"), _obj, g) && g) {
        const TGIS_JSONObject* v;
        const TGIS_JSONObject* y;
        switch (esriType) {
        // A point needs both "x" and "y"; with either missing no shape is made.
        case TGIS_EsriJSONObjectType::Point:
            if (JSONObjectHas(QStringLiteral("x"), g, v) &&
                JSONObjectHas(QStringLiteral("y"), g, y)) {
                TGIS_Shape* s = newShape(TGIS_ShapeType::Point, TGIS_DimensionType::XY);
                gis::detail::JSONShapeEdit edit(s);
                s->AddPart();
                s->AddPoint3D({JSONNumber(v), JSONNumber(y), 0, 0});
            }
            break;
        case TGIS_EsriJSONObjectType::MultiPoint:
            if (JSONObjectHas(QStringLiteral("points"), g, v)) {
                TGIS_Shape* s = newShape(TGIS_ShapeType::MultiPoint, TGIS_DimensionType::XY);
                gis::detail::JSONShapeEdit edit(s);
                s->AddPart();
                addPositions(v, s);
            }
            break;
        case TGIS_EsriJSONObjectType::Polyline:
            // Each path becomes a part, even a non-array one, which stays empty.
            if (JSONObjectHas(QStringLiteral("paths"), g, v)) {
                TGIS_Shape* s = newShape(TGIS_ShapeType::Arc, TGIS_DimensionType::XY);
                gis::detail::JSONShapeEdit edit(s);
                if (JSONIsArray(v)) {
                    const TGIS_JSONArray& paths = *v->AsArray();
                    for (int i = 0; i < paths.Count(); ++i) {
                        s->AddPart();
                        addPositions(paths[i], s);
                    }
                }
            }
            break;
        case TGIS_EsriJSONObjectType::Polygon:
            if (JSONObjectHas(QStringLiteral("rings"), g, v)) {
                TGIS_Shape* s = newShape(TGIS_ShapeType::Polygon, TGIS_DimensionType::XY);
                gis::detail::JSONShapeEdit edit(s);
                if (JSONIsArray(v)) {
                    const TGIS_JSONArray& rings = *v->AsArray();
                    // Non-array rings are skipped without adding a part, unlike polyline paths.
                    for (int i = 0; i < rings.Count(); ++i) {
                        if (!JSONIsArray(rings[i]))
                            continue;
                        s->AddPart();
                        addPositions(rings[i], s);
                    }
                }
            }
            break;
        case TGIS_EsriJSONObjectType::Unknown:
            break;
        }
    }

    const TGIS_JSONObject* attrs;
    // Attributes go only to a shape this feature made.
    if (!JSONObjectHas(QStringLiteral("attributes"), _obj, attrs) || !currShape)
        return;
    TGIS_JSONIter it;
    for (bool ok = JSONObjectFindFirst(attrs, it); ok; ok = JSONObjectFindNext(it)) {
        if (!it.val)
            continue;
        // Attribute names that no field declares are dropped, so the fields must come from
        // "fields" or "fieldAliases" first.
        const int fi = FindField(it.key);
        if (fi < 0)
            continue;
        core::Variant value;
        // The value is read as the field's type; if SetField still rejects it, SetFieldLenient
        // leaves the field unset.
        switch (FieldInfo(fi)->FieldType) {
        case TGIS_FieldType::Number:
            value = it.val->AsInteger();
            break;
        case TGIS_FieldType::Float:
            value = it.val->AsDouble();
            break;
        default:
            value = it.val->AsString();
            break;
        }
        SetFieldLenient(currShape, it.key, value);
    }
    JSONObjectFindClose(it);
}

void TGIS_LayerJSON::readEsriCRS(const TGIS_JSONObject* _root)
{
    const TGIS_JSONObject* sr = JSONObjectMember(QStringLiteral("spatialReference"), _root);
    const TGIS_JSONObject* v;
    // "wkid" takes precedence over "wkt"; a null "wkid" passes EPSG code 0.
    if (JSONObjectHas(QStringLiteral("wkid"), sr, v))
        SetCSByEPSG(v ? v->AsInteger() : 0);
    else if (JSONObjectHas(QStringLiteral("wkt"), sr, v) && v)
        SetCSByWKT(v->AsString());
}
