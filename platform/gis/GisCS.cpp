/*
 * Builds coordinate systems from PROJ and converts points and extents between them. TGIS_CSFactory
 * looks systems up by EPSG code or by text. It keeps every system it makes in a process-wide
 * registry guarded by a mutex, so the same code or text gives back the same pointer, and lookups
 * that fail give the shared Unknown object. Each thread has its own PROJ context and its own cache
 * of transformations, keyed by the pair of system pointers. The From and To methods all run
 * through ToCS3D and ExtentFromCS; which object the call is made on sets the direction.
 */
#include "gis/GisCS.h"

#include "core/Text.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <map>
#include <mutex>
#include <proj.h>
#include <vector>

namespace gis::detail {

// Builds systems from PROJ objects; a friend of the system classes.
struct CsData
{
    static void Fill(TGIS_CSCoordinateSystem& cs, PJ_CONTEXT* ctx, PJ* crs, int epsg,
                     QByteArray definition);
};

} // namespace gis::detail

namespace {

// One PROJ context per thread: contexts are not thread-safe, the database they
// read is.
struct ThreadContext
{
    PJ_CONTEXT* Ctx = nullptr;
    // A null entry records a pair that PROJ could not join, so this thread does not try that pair
    // again.
    std::map<std::pair<const TGIS_CSCoordinateSystem*, const TGIS_CSCoordinateSystem*>, PJ*>
        Transforms;

    ThreadContext()
    {
        Ctx = proj_context_create();
        proj_context_set_enable_network(Ctx, 0);
        proj_log_level(Ctx, PJ_LOG_NONE);
    }
    ~ThreadContext()
    {
        // Runs when the owning thread ends and releases the transformations cached for it before
        // the context they were made in.
        for (auto& [key, pj] : Transforms)
            if (pj)
                proj_destroy(pj);
        proj_context_destroy(Ctx);
    }
};

ThreadContext& Context()
{
    // Created on the first call in each thread and destroyed when that thread ends.
    thread_local ThreadContext tc;
    return tc;
}

struct PjHolder
{
    PJ* P = nullptr;
    explicit PjHolder(PJ* p) : P(p) {}
    ~PjHolder()
    {
        if (P)
            proj_destroy(P);
    }
    PjHolder(const PjHolder&) = delete;
    PjHolder& operator=(const PjHolder&) = delete;
};

struct Registry
{
    std::mutex Lock;
    // Owned keeps every system made here alive. ByCode and ByText point either into Owned or at
    // the shared Unknown object, and the shown code never removes entries, so returned pointers
    // stay valid for the process.
    std::vector<std::unique_ptr<TGIS_CSCoordinateSystem>> Owned;
    std::map<int, const TGIS_CSCoordinateSystem*> ByCode;
    QHash<QString, const TGIS_CSCoordinateSystem*> ByText;
    // Systems without an EPSG code take consecutive codes counting up from this start value. Each
    // one therefore has its own positive code, which IsSame uses to tell them apart.
    int NextCustomCode = 7000001;
};

Registry& Reg()
{
    static Registry r;
    return r;
}

// A transformation between two known systems, in GIS axis order; null when PROJ
// cannot make one.
PJ* TransformOf(const TGIS_CSCoordinateSystem* src, const TGIS_CSCoordinateSystem* dst,
                const QByteArray& srcDef, const QByteArray& dstDef)
{
    ThreadContext& tc = Context();
    auto key = std::make_pair(src, dst);
    // The key is ordered, so A to B and B to A are cached separately.
    auto it = tc.Transforms.find(key);
    if (it != tc.Transforms.end())
        return it->second;
    PJ* pj = proj_create_crs_to_crs(tc.Ctx, srcDef.constData(), dstDef.constData(), nullptr);
    if (pj) {
        // Normalising puts coordinates in GIS order, longitude or easting first, whatever axis
        // order the definitions declare; the object before normalising is released.
        PJ* norm = proj_normalize_for_visualization(tc.Ctx, pj);
        proj_destroy(pj);
        pj = norm;
    }
    // Stored even when null.
    tc.Transforms.emplace(key, pj);
    return pj;
}

QString WktOf(PJ_CONTEXT* ctx, const PJ* crs)
{
    // WKT1 in its GDAL form is tried first. A system it cannot express falls back to WKT2 2019,
    // and the result is an empty string when PROJ writes neither.
    const char* wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, nullptr);
    if (!wkt)
        wkt = proj_as_wkt(ctx, crs, PJ_WKT2_2019, nullptr);
    return wkt ? QString::fromUtf8(wkt) : QString();
}

// A system without a code is saved as its text, which must read back as the
// same system. PROJ's own text is not always so: a parameter it does not know
// is dropped (and its default written on the next read), a prime meridian in
// an odd unit drifts on every read. Where reading its text does not give that
// text back, the system keeps the text it was made from, so that a save loses
// nothing.
QString TextThatReadsBack(PJ_CONTEXT* ctx, const QString& wkt, const QString& given)
{
    if (wkt.isEmpty())
        return given;
    PjHolder again(proj_create(ctx, wkt.toUtf8().constData()));
    // If PROJ's text, read again, writes out the same WKT, that text is kept. If it comes back
    // changed, or does not parse as a system, the caller's text is used instead.
    if (again.P && proj_is_crs(again.P) && WktOf(ctx, again.P) == wkt)
        return wkt;
    return given;
}

bool IsFinite(const TGIS_Extent& e)
{
    return std::isfinite(e.XMin) && std::isfinite(e.YMin) && std::isfinite(e.XMax) &&
           std::isfinite(e.YMax);
}

} // namespace

void gis::detail::CsData::Fill(TGIS_CSCoordinateSystem& cs, PJ_CONTEXT* ctx, PJ* crs, int epsg,
                               QByteArray definition)
{
    cs.FEPSG = epsg;
    cs.FDefinition = std::move(definition);
    // The description stays unchanged when PROJ gives no name.
    if (const char* name = proj_get_name(crs))
        cs.FDescription = QString::fromUtf8(name);
    cs.FWKT = WktOf(ctx, crs);

    PJ_TYPE type = proj_get_type(crs);
    cs.FGeographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
                     type == PJ_TYPE_GEOGRAPHIC_CRS;

    // The axis order of the definition: a compound system's first component decides.
    PJ* horizontal = nullptr;
    // For a compound system the axis order comes from its first component, and that sub-object is
    // released after use.
    if (type == PJ_TYPE_COMPOUND_CRS)
        horizontal = proj_crs_get_sub_crs(ctx, crs, 0);
    PJ* coordSys = proj_crs_get_coordinate_system(ctx, horizontal ? horizontal : crs);
    if (coordSys) {
        const char* direction = nullptr;
        if (proj_cs_get_axis_count(ctx, coordSys) >= 2 &&
            proj_cs_get_axis_info(ctx, coordSys, 0, nullptr, nullptr, &direction, nullptr, nullptr,
                                  nullptr, nullptr) &&
            direction) {
            QString d = QString::fromLatin1(direction).toLower();
            // A first axis pointing north or south means latitude or northing comes first, as
            // EPSG:4326 lists latitude first. Otherwise FReversed keeps its previous value.
            cs.FReversed = d == QLatin1String("north") || d == QLatin1String("south");
        }
        proj_destroy(coordSys);
    }
    if (horizontal)
        proj_destroy(horizontal);

    double w = 0, s = 0, e = 0, n = 0;
    // PROJ reports an unknown area with -1000 bounds; FAreaOfUse then stays as it was.
    if (proj_get_area_of_use(ctx, crs, &w, &s, &e, &n, nullptr) && w > -1000) {
        // An area that crosses the antimeridian is taken as the whole longitude range.
        if (w > e)
            cs.FAreaOfUse = {-180, s, 180, n};
        else
            cs.FAreaOfUse = {w, s, e, n};
    }
}

// ---------------------------------------------------------------------------

TGIS_CSCoordinateSystem::TGIS_CSCoordinateSystem() = default;
TGIS_CSCoordinateSystem::~TGIS_CSCoordinateSystem() = default;

TGIS_CSUnknownCoordinateSystem::TGIS_CSUnknownCoordinateSystem()
{
    FDescription = QStringLiteral("Unknown");
}

bool TGIS_CSCoordinateSystem::IsSame(const TGIS_CSCoordinateSystem* other) const
{
    // A system is the same as itself, and Unknown objects are the same only as each other.
    // Otherwise both must carry the same positive code, so two custom systems made from different
    // texts never match.
    if (other == this)
        return true;
    if (!other)
        return false;
    if (IsUnknown() || other->IsUnknown())
        return IsUnknown() && other->IsUnknown();
    return FEPSG > 0 && FEPSG == other->FEPSG;
}

bool TGIS_CSCoordinateSystem::CanConvert(const TGIS_CSCoordinateSystem* other) const
{
    // Unknown on either side means no conversion, and the methods below then return their input
    // unchanged.
    return other && !IsUnknown() && !other->IsUnknown();
}

TGIS_Point3D TGIS_CSCoordinateSystem::ToCS3D(const TGIS_CSCoordinateSystem* target,
                                             const TGIS_Point3D& pt) const
{
    if (!CanConvert(target) || IsSame(target))
        return pt;
    PJ* pj = TransformOf(this, target, FDefinition, target->FDefinition);
    const double inf = std::numeric_limits<double>::infinity();
    // A pair that PROJ cannot transform gives infinite X and Y, while Z and M are kept.
    if (!pj)
        return {inf, inf, pt.Z, pt.M};
    // Time is passed as 0. M never goes through PROJ and is copied into the result.
    PJ_COORD c = proj_coord(pt.X, pt.Y, pt.Z, 0);
    c = proj_trans(pj, PJ_FWD, c);
    // A point outside the transformation's domain comes back as HUGE_VAL or non-finite values and
    // is reported the same way as a missing transformation.
    if (!std::isfinite(c.xyz.x) || !std::isfinite(c.xyz.y) || c.xyz.x == HUGE_VAL)
        return {inf, inf, pt.Z, pt.M};
    return {c.xyz.x, c.xyz.y, c.xyz.z, pt.M};
}

TGIS_Point TGIS_CSCoordinateSystem::ToCS(const TGIS_CSCoordinateSystem* target,
                                         const TGIS_Point& pt) const
{
    // Z goes in as 0 and is dropped from the result.
    TGIS_Point3D r = ToCS3D(target, {pt.X, pt.Y, 0, 0});
    return {r.X, r.Y};
}

TGIS_Point TGIS_CSCoordinateSystem::FromCS(const TGIS_CSCoordinateSystem* source,
                                           const TGIS_Point& pt) const
{
    if (!source)
        return pt;
    // Delegates to the source, so the cache key is always source-to-target.
    return source->ToCS(this, pt);
}

TGIS_Point3D TGIS_CSCoordinateSystem::FromCS3D(const TGIS_CSCoordinateSystem* source,
                                               const TGIS_Point3D& pt) const
{
    if (!source)
        return pt;
    return source->ToCS3D(this, pt);
}

TGIS_Extent TGIS_CSCoordinateSystem::ExtentFromCS(const TGIS_CSCoordinateSystem* source,
                                                  const TGIS_Extent& e) const
{
    // Cases that need no conversion return the box as given; a missing transformation gives
    // GisNoWorld.
    if (!source || !CanConvert(source) || IsSame(source) || e.IsEmpty())
        return e;
    PJ* pj = TransformOf(source, this, source->FDefinition, FDefinition);
    if (!pj)
        return GisNoWorld();

    auto attempt = [&](const TGIS_Extent& in, TGIS_Extent& out) {
        out = GisNoWorld();
        if (in.IsEmpty())
            return false;
        PJ_CONTEXT* ctx = Context().Ctx;
        // proj_trans_bounds samples 21 points along each edge, so a box whose edges bend in the
        // target is still covered. The result counts only when it is finite and non-empty.
        int ok = proj_trans_bounds(ctx, pj, PJ_FWD, in.XMin, in.YMin, in.XMax, in.YMax, &out.XMin,
                                   &out.YMin, &out.XMax, &out.YMax, 21);
        return ok && IsFinite(out) && !out.IsEmpty();
    };

    TGIS_Extent out;
    if (attempt(e, out))
        return out;
    // Geographic boxes often reach beyond where a projection is defined (the poles
    // of a Mercator): cut them to the target's area of use and try again.
    if (source->IsGeographic() && !FAreaOfUse.IsEmpty()) {
        TGIS_Extent cut = CommonExtent(e, FAreaOfUse);
        if (cut.Width() > 0 && cut.Height() > 0 && attempt(cut, out))
            return out;
    }
    // When both attempts fail the result is GisNoWorld, not a partial box.
    return GisNoWorld();
}

TGIS_Extent TGIS_CSCoordinateSystem::ExtentToCS(const TGIS_CSCoordinateSystem* target,
                                                const TGIS_Extent& e) const
{
    if (!target)
        return e;
    return target->ExtentFromCS(this, e);
}

// ---------------------------------------------------------------------------

const TGIS_CSCoordinateSystem* TGIS_CSFactory::Unknown()
{
    // One shared object stands for every unknown system, so IsSame can compare Unknown results by
    // pointer.
    static TGIS_CSUnknownCoordinateSystem unknown;
    return &unknown;
}

const TGIS_CSCoordinateSystem* TGIS_CSFactory::ByEPSG(int code)
{
    // Codes of 0 or less are neither looked up nor cached.
    if (code <= 0)
        return Unknown();
    Registry& r = Reg();
    // The lock stays held while PROJ reads the database, so two threads asking for the same code
    // make only one system.
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.ByCode.find(code);
    if (it != r.ByCode.end())
        return it->second;

    const TGIS_CSCoordinateSystem* result = Unknown();
    PJ_CONTEXT* ctx = Context().Ctx;
    QByteArray codeText = QByteArray::number(code);
    PjHolder crs(
        proj_create_from_database(ctx, "EPSG", codeText.constData(), PJ_CATEGORY_CRS, 0, nullptr));
    // A code the database does not know is cached as Unknown, so later calls skip the lookup. A
    // known code is stored with the definition EPSG:<code>, which the transformations use.
    if (crs.P) {
        std::unique_ptr<TGIS_CSCoordinateSystem> cs(new TGIS_CSCoordinateSystem());
        gis::detail::CsData::Fill(*cs, ctx, crs.P, code, "EPSG:" + codeText);
        result = cs.get();
        r.Owned.push_back(std::move(cs));
    }
    r.ByCode.emplace(code, result);
    return result;
}

const TGIS_CSCoordinateSystem* TGIS_CSFactory::ByWKT(const QString& text)
{
    // The trimmed text is both the parse input and the ByText key, so texts that differ only in
    // outer spaces share an entry.
    QString t = core::Trim(text);
    if (t.isEmpty())
        return Unknown();

    // Names of systems by code: EPSG:n, the OGC URNs and CRS84.
    static const QRegularExpression epsgRe(
        QStringLiteral("^(?:EPSG:|urn:ogc:def:crs:EPSG:[0-9.]*:|"
                       "https?://www\\.opengis\\.net/def/crs/EPSG/[0-9.]+/)([0-9]+)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression crs84Re(
        QStringLiteral("^(?:CRS:84|OGC:CRS84|urn:ogc:def:crs:OGC:[0-9.]*:CRS84|"
                       "https?://www\\.opengis\\.net/def/crs/OGC/[0-9.]+/CRS84)$"),
        QRegularExpression::CaseInsensitiveOption);
    // Example: "urn:ogc:def:crs:EPSG::3857" captures 3857 and goes to ByEPSG. Digits that overflow
    // int fail toInt and give Unknown.
    if (auto m = epsgRe.match(t); m.hasMatch()) {
        bool ok = false;
        int code = m.captured(1).toInt(&ok);
        return ok ? ByEPSG(code) : Unknown();
    }
    // Every CRS84 spelling resolves to the same object as EPSG:4326.
    if (crs84Re.match(t).hasMatch())
        return ByEPSG(4326);

    Registry& r = Reg();
    {
        // The lock is released before parsing, because ByEPSG below takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> guard(r.Lock);
        auto it = r.ByText.constFind(t);
        if (it != r.ByText.constEnd())
            return it.value();
    }

    PJ_CONTEXT* ctx = Context().Ctx;
    QByteArray def = t.toUtf8();
    PjHolder obj(proj_create(ctx, def.constData()));
    const TGIS_CSCoordinateSystem* result = Unknown();
    if (obj.P && proj_is_crs(obj.P)) {
        int code = 0;
        // Only the first identifier is checked. Text that carries an EPSG identifier resolves to
        // that code's shared system, so IsSame treats it as equal to EPSG:n.
        const char* auth = proj_get_id_auth_name(obj.P, 0);
        const char* id = proj_get_id_code(obj.P, 0);
        if (auth && id && qstricmp(auth, "EPSG") == 0)
            code = QByteArray(id).toInt();
        if (code > 0) {
            result = ByEPSG(code);
        } else {
            std::lock_guard<std::mutex> guard(r.Lock);
            std::unique_ptr<TGIS_CSCoordinateSystem> cs(new TGIS_CSCoordinateSystem());
            // The given text, not PROJ's, becomes the definition that transformations use.
            gis::detail::CsData::Fill(*cs, ctx, obj.P, r.NextCustomCode++, def);
            cs->FWKT = TextThatReadsBack(ctx, cs->FWKT, t);
            result = cs.get();
            r.Owned.push_back(std::move(cs));
        }
    }
    // Text that parses to no system is cached too, mapped to Unknown.
    std::lock_guard<std::mutex> guard(r.Lock);
    r.ByText.insert(t, result);
    return result;
}
