#include "Renderer.h"

#include <QThreadPool>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PANO_WIDE_STEPS 1
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

namespace pano {

namespace {

#if defined(PANO_WIDE_STEPS)
bool ProcessorHasWideSteps()
{
    return __builtin_cpu_supports("avx2");
}

// Whether points are mapped and spans drawn four a step: the processor must
// have AVX2, which is looked for once; tests turn it off to check the
// narrower road.
bool& WideSteps()
{
    static bool wide = (__builtin_cpu_init(), ProcessorHasWideSteps());
    return wide;
}
#endif

constexpr int kCell = 16;           // grid step in pixels
constexpr double kTolerance = 0.1;  // largest interpolation error, in texels
constexpr double kMinAngle = 0.1;   // angles of view outside this range are clamped:
constexpr double kMaxAngle = 179.0; // tan() of them would fold or blow up the picture

// Everything about one view that does not change from pixel to pixel.
struct Mapper
{
    Vec3 origin;
    Mat3 axes;
    double sx = 0, sy = 0; // camera-local ray offsets per unit of normalised x, y
    double w = 1, h = 1;
    double radius2 = 0;
    double uSign = 1;
    double texW = 1, texH = 1;
    double originTerm = 0; // |origin|^2 - r^2
    bool wide = false;     // four points a step, where the processor can

    Mapper(const RenderView& v, QSize size, int tw, int th)
    {
        origin = v.Origin;
        axes = v.Axes;
        const double aov = std::clamp(v.AngleOfView, kMinAngle, kMaxAngle);
        const double ty = std::tan(aov * std::numbers::pi / 360.0);
        w = size.width();
        h = size.height();
        sy = ty;
        sx = ty * (h > 0 ? w / h : 1.0);
        radius2 = v.Radius * v.Radius;
        uSign = v.FlipHorizontal ? 1.0 : -1.0;
        texW = tw;
        texH = th;
        originTerm = origin.Dot(origin) - radius2;
    }

    TexelPoint Map(double x, double y) const
    {
        TexelPoint r;
        const Vec3 local{sx * (2.0 * x / w - 1.0), sy * (2.0 * y / h - 1.0), 1.0};
        const Vec3 d = (axes * local).Normalized();
        const double b = origin.Dot(d);
        const double disc = b * b - originTerm;
        if (!(disc >= 0))
            return r; // also NaN
        const double t = -b + std::sqrt(disc);
        if (!(t > 0))
            return r;
        const Vec3 p = origin + d * t;
        const double lon = std::atan2(p.x, p.z);
        const double lat = std::atan2(-p.y, std::hypot(p.x, p.z));
        double u = 0.5 + uSign * lon / (2.0 * std::numbers::pi);
        if (u >= 1.0)
            u -= 1.0;
        else if (u < 0.0)
            u += 1.0;
        const double v = 0.5 - lat / std::numbers::pi;
        r.s = u * texW - 0.5;
        r.t = v * texH - 0.5;
        r.hit = std::isfinite(r.s) && std::isfinite(r.t);
        return r;
    }

    /// The points (x[k], y[k]), k = 0..3, into out[0..3].
    void MapFour(const double* x, const double* y, TexelPoint* out) const;
};

#if defined(PANO_WIDE_STEPS)
// atan2 of four pairs, within a few units in the last place: the ratio of
// the smaller to the larger side, brought below tan(pi / 8) by
// atan a = pi / 4 + atan((a - 1) / (a + 1)), then a polynomial in its square
// (a near-minimax fit, 6e-17 off at most), then the octant. Zeros and signed
// zeros give what std::atan2 gives.
[[gnu::target("avx2")]] inline __m256d Atan2Four(__m256d y, __m256d x)
{
    constexpr double kTanEighthPi = 0.41421356237309504880;
    static constexpr double kP[] = {0.022750526993361672084, -0.0448333462227288608,
                                    0.057363321659076425088, -0.066496136952916693446,
                                    0.07691055158393149258,  -0.090908525571760493567,
                                    0.11111109636534361442,  -0.14285714266096617917,
                                    0.1999999999989840813,   -0.3333333333333324625};
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d ax = _mm256_andnot_pd(signBit, x), ay = _mm256_andnot_pd(signBit, y);
    const __m256d larger = _mm256_max_pd(ax, ay), smaller = _mm256_min_pd(ax, ay);
    const __m256d folded =
        _mm256_cmp_pd(smaller, _mm256_mul_pd(larger, _mm256_set1_pd(kTanEighthPi)), _CMP_GT_OQ);
    const __m256d num = _mm256_blendv_pd(smaller, _mm256_sub_pd(smaller, larger), folded);
    const __m256d den = _mm256_blendv_pd(larger, _mm256_add_pd(smaller, larger), folded);
    // 0 / 0 (both sides zero) is taken as 0.
    const __m256d r = _mm256_andnot_pd(_mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_EQ_OQ),
                                       _mm256_div_pd(num, den));
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d poly = _mm256_set1_pd(kP[0]);
    for (int i = 1; i < 10; ++i)
        poly = _mm256_add_pd(_mm256_mul_pd(poly, z), _mm256_set1_pd(kP[i]));
    __m256d a = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(r, z), poly), r);
    a = _mm256_add_pd(a, _mm256_and_pd(folded, _mm256_set1_pd(std::numbers::pi / 4)));
    a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(std::numbers::pi / 2), a),
                         _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
    // Left of the y axis (the sign of x, so -0 counts), then below the x axis.
    a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(std::numbers::pi), a), x);
    return _mm256_or_pd(a, _mm256_and_pd(y, signBit));
}

// Mapper::Map for four points at once, with the same operations in the same
// order up to the hit point, so that a ray along an axis stays on it (a
// longitude from two exact zeros); only the arc tangents differ, by a few
// units in the last place.
[[gnu::target("avx2")]] void MapFourWide(const Mapper& m, const double* xs, const double* ys,
                                         TexelPoint* out)
{
    // The vector operators act lane by lane and take a number as four.
    const __m256d x = _mm256_loadu_pd(xs), y = _mm256_loadu_pd(ys);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d lx = m.sx * (2.0 * x / m.w - 1.0);
    const __m256d ly = m.sy * (2.0 * y / m.h - 1.0);
    __m256d d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = m.axes.m[i][0] * lx + m.axes.m[i][1] * ly + m.axes.m[i][2] * one;
    // The local z is 1, so the ray is never of length 0.
    const __m256d length = _mm256_sqrt_pd(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (__m256d& c : d)
        c = c / length;
    const __m256d b = m.origin.x * d[0] + m.origin.y * d[1] + m.origin.z * d[2];
    const __m256d disc = b * b - m.originTerm;
    __m256d hit = _mm256_cmp_pd(disc, zero, _CMP_GE_OQ);
    const __m256d t = -b + _mm256_sqrt_pd(_mm256_and_pd(hit, disc));
    hit = _mm256_and_pd(hit, _mm256_cmp_pd(t, zero, _CMP_GT_OQ));
    const __m256d px = m.origin.x + d[0] * t;
    const __m256d py = m.origin.y + d[1] * t;
    const __m256d pz = m.origin.z + d[2] * t;
    const __m256d lon = Atan2Four(px, pz);
    const __m256d lat = Atan2Four(-py, _mm256_sqrt_pd(px * px + pz * pz));
    __m256d u = 0.5 + m.uSign * lon / (2.0 * std::numbers::pi);
    u = u - _mm256_and_pd(_mm256_cmp_pd(u, one, _CMP_GE_OQ), one) +
        _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_LT_OQ), one);
    const __m256d v = 0.5 - lat / std::numbers::pi;
    const __m256d s = u * m.texW - 0.5;
    const __m256d tt = v * m.texH - 0.5;
    // Finite where x - x is 0.
    hit = _mm256_and_pd(hit, _mm256_cmp_pd(s - s, zero, _CMP_EQ_OQ));
    hit = _mm256_and_pd(hit, _mm256_cmp_pd(tt - tt, zero, _CMP_EQ_OQ));
    alignas(32) double sv[4], tv[4];
    _mm256_store_pd(sv, _mm256_and_pd(hit, s));
    _mm256_store_pd(tv, _mm256_and_pd(hit, tt));
    const int hits = _mm256_movemask_pd(hit);
    for (int k = 0; k < 4; ++k)
        out[k] = {sv[k], tv[k], (hits >> k & 1) != 0};
}
#endif

void Mapper::MapFour(const double* x, const double* y, TexelPoint* out) const
{
#if defined(PANO_WIDE_STEPS)
    if (wide) {
        MapFourWide(*this, x, y, out);
        return;
    }
#endif
    for (int k = 0; k < 4; ++k)
        out[k] = Map(x[k], y[k]);
}

struct Texture
{
    const uint32_t* bits = nullptr;
    qsizetype stride = 0; // in pixels
    int w = 0, h = 0;
};

// Texel positions are 16.16 fixed point; the blend weighs with 7-bit fractions,
// so that the four weights are exact 14-bit products that add up to 1 << 14
// and the sum is rounded once. Positions are rounded to the nearest 1/128 texel.
constexpr int kFracShift = 9;                         // 16.16 -> 7-bit fraction
constexpr int64_t kFracRound = 1 << (kFracShift - 1); // added once to a position
constexpr int kWeightBits = 14;

inline uint32_t Fraction(int64_t fixed)
{
    return static_cast<uint32_t>(fixed >> kFracShift) & 0x7Fu;
}

// Bilinear blend of the premultiplied texels (x0, r0), (x1, r0), (x0, r1),
// (x1, r1) with 7-bit fractions; x1 is the column right of x0 (the first one
// at the seam).
inline uint32_t Blend(const uint32_t* r0, const uint32_t* r1, int x0, int x1, uint32_t fx,
                      uint32_t fy)
{
#if defined(__SSE2__)
    __m128i top, bottom;
    if (x1 == x0 + 1) {
        top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x0));
        bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x0));
    } else {
        top = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[x0])), _mm_cvtsi32_si128(int(r0[x1])));
        bottom = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[x0])), _mm_cvtsi32_si128(int(r1[x1])));
    }
    // Channels of the left and right texel side by side in 16-bit lanes, so one
    // multiply-add weighs both: (left * wLeft + right * wRight) per channel.
    const __m128i zero = _mm_setzero_si128();
    top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(top, _mm_srli_si128(top, 4)), zero);
    bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 4)), zero);
    // Weights are at most 1 << 14, so they fit the signed 16-bit lanes.
    const __m128i wx = _mm_set1_epi32(static_cast<int>((128 - fx) | (fx << 16)));
    const __m128i wTop = _mm_mullo_epi16(wx, _mm_set1_epi16(static_cast<short>(128 - fy)));
    const __m128i wBottom = _mm_mullo_epi16(wx, _mm_set1_epi16(static_cast<short>(fy)));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, wTop), _mm_madd_epi16(bottom, wBottom));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
    sum = _mm_packs_epi32(sum, sum);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
#else
    const uint32_t gx = 128 - fx, gy = 128 - fy;
    const uint32_t wa = gx * gy, wb = fx * gy, wc = gx * fy, wd = fx * fy;
    const uint32_t a = r0[x0], b = r0[x1], c = r1[x0], d = r1[x1];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t v = ((a >> shift) & 0xFFu) * wa + ((b >> shift) & 0xFFu) * wb +
                           ((c >> shift) & 0xFFu) * wc + ((d >> shift) & 0xFFu) * wd;
        out |= ((v + (1u << (kWeightBits - 1))) >> kWeightBits) << shift;
    }
    return out;
#endif
}

// Bilinear sample at 16.16 fixed-point texel coordinates (with kFracRound
// added). Columns wrap (the photo's seam at +-180 degrees blends its last and
// first columns); rows clamp.
inline uint32_t Sample(const Texture& tex, int64_t S, int64_t T)
{
    int x0 = static_cast<int>(S >> 16);
    const uint32_t fx = Fraction(S);
    if (static_cast<unsigned>(x0) >= static_cast<unsigned>(tex.w)) {
        x0 %= tex.w;
        if (x0 < 0)
            x0 += tex.w;
    }
    const int x1 = x0 + 1 == tex.w ? 0 : x0 + 1;
    int y0, y1;
    uint32_t fy;
    if (T < 0) {
        y0 = y1 = 0;
        fy = 0;
    } else {
        y0 = static_cast<int>(T >> 16);
        if (y0 >= tex.h - 1) {
            y0 = y1 = tex.h - 1;
            fy = 0;
        } else {
            y1 = y0 + 1;
            fy = Fraction(T);
        }
    }
    return Blend(tex.bits + y0 * tex.stride, tex.bits + y1 * tex.stride, x0, x1, fx, fy);
}

// The same where every texel of a span is known to lie inside the photo.
inline uint32_t SampleInside(const Texture& tex, int64_t S, int64_t T)
{
    const int x0 = static_cast<int>(S >> 16);
    const uint32_t* r0 = tex.bits + static_cast<int>(T >> 16) * tex.stride;
    return Blend(r0, r0 + tex.stride, x0, x0 + 1, Fraction(S), Fraction(T));
}

inline int64_t Fixed(double v)
{
    return static_cast<int64_t>(std::floor(v * 65536.0));
}

// A longitude sample brought next to a reference one across the seam.
inline double Unwrap(double s, double ref, double width)
{
    if (s - ref > width / 2)
        return s - width;
    if (s - ref < -width / 2)
        return s + width;
    return s;
}

struct Frame
{
    const Mapper* mapper;
    Texture tex;
    uint32_t* out;
    qsizetype outStride; // in pixels
    int w, h;
    int cellsX;
    // The exact mapping every half cell: (2 cellsX + 1) points a row, so that
    // corners, side middles and centres of the cells all come from here.
    TexelPoint* lattice;
    int latticeW;
    bool wide; // spans inside the photo four pixels a step
};

// The quadratic through p0, pm and p1 at u = 0, 1/2 and 1, as p0 + u (b + u c).
struct Quadratic
{
    double p0 = 0, b = 0, c = 0;

    Quadratic() = default;
    Quadratic(double v0, double vm, double v1)
        : p0(v0), b(4 * vm - 3 * v0 - v1), c(2 * v0 + 2 * v1 - 4 * vm)
    {
    }
    double At(double u) const { return p0 + u * (b + u * c); }
    // Bounds of the values on [0, 1]: within |c| / 4 of the chord between the ends.
    double Low() const { return std::min(p0, p0 + b + c) - std::abs(c) / 4; }
    double High() const { return std::max(p0, p0 + b + c) + std::abs(c) / 4; }
};

// A square of the frame whose mapping runs, row by row, the quadratics down
// its left side, its middle and its right side (through the side middles and
// the centre), or that is mapped pixel by pixel.
struct Patch
{
    int x0 = 0, y0 = 0, size = kCell;
    bool exact = true;
    Quadratic leftS, midS, rightS, leftT, midT, rightT;
};

// The exact points of a patch at the corners, side middles and centre:
// [row][column], top to bottom and left to right.
using Lattice = std::array<std::array<TexelPoint, 3>, 3>;

Patch Interpolated(int x0, int y0, int size, const Lattice& p)
{
    Patch patch;
    patch.x0 = x0;
    patch.y0 = y0;
    patch.size = size;
    patch.exact = false;
    patch.leftS = Quadratic(p[0][0].s, p[1][0].s, p[2][0].s);
    patch.midS = Quadratic(p[0][1].s, p[1][1].s, p[2][1].s);
    patch.rightS = Quadratic(p[0][2].s, p[1][2].s, p[2][2].s);
    patch.leftT = Quadratic(p[0][0].t, p[1][0].t, p[2][0].t);
    patch.midT = Quadratic(p[0][1].t, p[1][1].t, p[2][1].t);
    patch.rightT = Quadratic(p[0][2].t, p[1][2].t, p[2][2].t);
    return patch;
}

Patch Exact(int x0, int y0, int size)
{
    Patch patch;
    patch.x0 = x0;
    patch.y0 = y0;
    patch.size = size;
    return patch;
}

// A quadratic run along a span by forward differences, in 32.32 fixed point
// (fine enough that sixteen steps drift by far less than the blend's 1/128).
struct Stepper
{
    int64_t v, d, dd;

    Stepper(const Quadratic& q, double du, int64_t offset)
    {
        constexpr double kOne = 4294967296.0; // 2^32
        // Truncation errs by 2^-32 of a texel at most: a plain conversion will do.
        v = static_cast<int64_t>(q.p0 * kOne) + offset;
        d = static_cast<int64_t>((q.b * du + q.c * du * du) * kOne);
        dd = static_cast<int64_t>(2 * q.c * du * du * kOne);
    }
    // The position in the samplers' 16.16 form, then one step on.
    int64_t Next()
    {
        const int64_t out = v >> 16;
        v += d;
        d += dd;
        return out;
    }
};

#if defined(PANO_WIDE_STEPS)
// The texel pairs of four pixels' rows, at texel offsets at[0..3] from b.
[[gnu::target("avx2")]] inline __m256i FourPairs(const uint32_t* b, const int* at)
{
    const auto pair = [](const uint32_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i low = _mm_unpacklo_epi64(pair(b + at[0]), pair(b + at[1]));
    const __m128i high = _mm_unpacklo_epi64(pair(b + at[2]), pair(b + at[3]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// A stepper as four, one a pixel, each stepping four pixels at a time: the
// positions of pixels 0..3 and their first steps.
[[gnu::target("avx2")]] inline void FourLanes(const Stepper& q, __m256i& v, __m256i& d)
{
    v = _mm256_setr_epi64x(q.v, q.v + q.d, q.v + 2 * q.d + q.dd, q.v + 3 * q.d + 3 * q.dd);
    const int64_t d0 = 4 * q.d + 6 * q.dd;
    d = _mm256_setr_epi64x(d0, d0 + 4 * q.dd, d0 + 8 * q.dd, d0 + 12 * q.dd);
}

// The first n & ~3 pixels of a span whose texels all lie inside the photo,
// four a step, with the same sums as Blend, so that the pixels are the same
// to the bit; S and T are left where the rest of the span starts. Returns
// how many pixels were drawn. The photo's texel offsets must fit 31 bits.
[[gnu::target("avx2")]] int InsideSpanWide(const Texture& tex, uint32_t* px, int n, Stepper& S,
                                           Stepper& T)
{
    const int groups = n / 4;
    if (groups == 0)
        return 0;
    __m256i vS, dS, vT, dT;
    FourLanes(S, vS, dS);
    FourLanes(T, vT, dT);
    const __m256i ddS = _mm256_set1_epi64x(16 * S.dd), ddT = _mm256_set1_epi64x(16 * T.dd);
    // The 7-bit fraction and the whole texel of each 32.32 position, in 32 bits.
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i fractionMask = _mm_set1_epi32(0x7F);
    const __m128i stride = _mm_set1_epi32(static_cast<int>(tex.stride));
    // Each channel's left and right texel side by side, for one multiply-add.
    const __m256i pairChannels =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i spreadWeights = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,
                                                   0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
    const __m256i leftBytes = _mm256_set1_epi16(0x00FF);
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    const __m256i evenPixels = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i oddPixels = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    for (int g = 0; g < groups; ++g) {
        const __m128i s = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_srli_epi64(vS, 16 + kFracShift), lowHalves));
        const __m128i t = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_srli_epi64(vT, 16 + kFracShift), lowHalves));
        vS = _mm256_add_epi64(vS, dS);
        dS = _mm256_add_epi64(dS, ddS);
        vT = _mm256_add_epi64(vT, dT);
        dT = _mm256_add_epi64(dT, ddT);
        alignas(16) int at[4];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(at),
            _mm_add_epi32(_mm_mullo_epi32(_mm_srli_epi32(t, 7), stride), _mm_srli_epi32(s, 7)));
        const __m128i fx = _mm_and_si128(s, fractionMask);
        const __m128i fy = _mm_and_si128(t, fractionMask);
        const __m256i top = _mm256_shuffle_epi8(FourPairs(tex.bits, at), pairChannels);
        const __m256i bottom =
            _mm256_shuffle_epi8(FourPairs(tex.bits + tex.stride, at), pairChannels);
        // Across: 128 left + fx (right - left), from bytes weighed -fx and fx,
        // which cannot saturate; exact in 16 bits.
        const __m128i wx = _mm_or_si128(
            _mm_slli_epi32(fx, 8),
            _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), fx), _mm_set1_epi32(0xFF)));
        const __m256i wxSpread = _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(wx), spreadWeights);
        const __m256i acrossTop =
            _mm256_add_epi16(_mm256_maddubs_epi16(top, wxSpread),
                             _mm256_slli_epi16(_mm256_and_si256(top, leftBytes), 7));
        const __m256i acrossBottom =
            _mm256_add_epi16(_mm256_maddubs_epi16(bottom, wxSpread),
                             _mm256_slli_epi16(_mm256_and_si256(bottom, leftBytes), 7));
        // Down: top (128 - fy) + bottom fy, in 32 bits; pixels 0 and 2, then 1 and 3.
        const __m256i wy = _mm256_castsi128_si256(
            _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(_mm_set1_epi32(128), fy)));
        __m256i even = _mm256_madd_epi16(_mm256_unpacklo_epi16(acrossTop, acrossBottom),
                                         _mm256_permutevar8x32_epi32(wy, evenPixels));
        __m256i odd = _mm256_madd_epi16(_mm256_unpackhi_epi16(acrossTop, acrossBottom),
                                        _mm256_permutevar8x32_epi32(wy, oddPixels));
        even = _mm256_srli_epi32(_mm256_add_epi32(even, round), kWeightBits);
        odd = _mm256_srli_epi32(_mm256_add_epi32(odd, round), kWeightBits);
        const __m256i words = _mm256_packus_epi32(even, odd); // pixels 0 1 | 2 3
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm256_castsi256_si128(bytes));
        px += 4;
    }
    const int done = 4 * groups;
    S.v = _mm256_extract_epi64(vS, 0);
    S.d += done * S.dd;
    T.v = _mm256_extract_epi64(vT, 0);
    T.d += done * T.dd;
    return done;
}
#endif

bool Close(const TexelPoint& exact, double s, double t, double ref, double width)
{
    if (!exact.hit)
        return false;
    return std::abs(Unwrap(exact.s, ref, width) - s) <= kTolerance &&
           std::abs(exact.t - t) <= kTolerance;
}

// Near the poles longitude bends too fast for the linear check on whole
// cells, though the biquadratic still follows it: such a patch is checked at
// its four quarter points (where the biquadratic strays most) and split into
// four until it passes or is too small, then mapped pixel by pixel. A patch
// whose longitudes spread too far (around the pole itself) is split at once.
constexpr double kFineTolerance = 1.0 / 64; // texels, at the quarter points
constexpr int kMinPatch = 4;

bool Refine(const Mapper& m, Lattice p, int x0, int y0, int size, double width,
            std::vector<Patch>& out)
{
    for (const auto& row : p)
        for (const TexelPoint& q : row)
            if (!q.hit) {
                out.push_back(Exact(x0, y0, size));
                return true;
            }
    const double ref = p[0][0].s;
    double low = ref, high = ref;
    for (auto& row : p)
        for (TexelPoint& q : row) {
            q.s = Unwrap(q.s, ref, width);
            low = std::min(low, q.s);
            high = std::max(high, q.s);
        }
    const Patch patch = Interpolated(x0, y0, size, p);
    const double half = size / 2.0, quarter = size / 4.0;
    // The exact points at the quarters, which are the centres of the four halves.
    Lattice centres; // [row][column] of the halves, only 0 and 1 used
    {
        const double left = x0 + quarter + 0.5, right = left + half;
        const double top = y0 + quarter + 0.5, bottom = top + half;
        const double xs[4] = {left, right, left, right}, ys[4] = {top, top, bottom, bottom};
        TexelPoint four[4];
        m.MapFour(xs, ys, four);
        centres[0] = {four[0], four[1]};
        centres[1] = {four[2], four[3]};
    }
    bool fits = high - low < width / 4;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            TexelPoint& q = centres[j][i];
            if (!q.hit) {
                fits = false;
                continue;
            }
            q.s = Unwrap(q.s, ref, width);
            if (!fits)
                continue;
            const double u = 0.25 + 0.5 * i, v = 0.25 + 0.5 * j;
            const double s =
                Quadratic(patch.leftS.At(v), patch.midS.At(v), patch.rightS.At(v)).At(u);
            const double t =
                Quadratic(patch.leftT.At(v), patch.midT.At(v), patch.rightT.At(v)).At(u);
            fits = std::abs(q.s - s) <= kFineTolerance && std::abs(q.t - t) <= kFineTolerance;
        }
    if (fits) {
        out.push_back(patch);
        return false;
    }
    if (size / 2 < kMinPatch) {
        out.push_back(Exact(x0, y0, size));
        return true;
    }
    // The 5 x 5 points of the four halves: the patch's own at even places.
    // The other twelve (the side middles of the halves) are mapped here.
    TexelPoint g[5][5];
    double xs[12], ys[12];
    TexelPoint* fresh[12];
    int k = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            if (j % 2 == 0 && i % 2 == 0)
                g[j][i] = p[j / 2][i / 2];
            else if (j % 2 == 1 && i % 2 == 1)
                g[j][i] = centres[j / 2][i / 2];
            else {
                xs[k] = x0 + i * quarter + 0.5;
                ys[k] = y0 + j * quarter + 0.5;
                fresh[k++] = &g[j][i];
            }
        }
    for (k = 0; k < 12; k += 4) {
        TexelPoint four[4];
        m.MapFour(xs + k, ys + k, four);
        for (int q = 0; q < 4; ++q)
            *fresh[k + q] = four[q];
    }
    bool exact = false;
    const int sub = size / 2;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            Lattice q;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    q[r][c] = g[2 * j + r][2 * i + c];
            exact |= Refine(m, q, x0 + i * sub, y0 + j * sub, sub, width, out);
        }
    return exact;
}

// Maps the lattice row j (pixel row j * kCell / 2) into row.
void MapLatticeRow(const Frame& f, int j, TexelPoint* row)
{
    const double y = j * (kCell / 2) + 0.5;
    const double ys[4] = {y, y, y, y};
    for (int i = 0; i < f.latticeW; i += 4) {
        double xs[4];
        for (int k = 0; k < 4; ++k)
            xs[k] = (i + k) * (kCell / 2) + 0.5;
        TexelPoint four[4];
        f.mapper->MapFour(xs, ys, four);
        std::copy_n(four, std::min(4, f.latticeW - i), row + i);
    }
}

// Renders the pixels of one patch.
void DrawPatch(const Frame& f, const Patch& patch)
{
    const Mapper& m = *f.mapper;
    const int x0 = patch.x0;
    const int n = std::min(f.w, x0 + patch.size) - x0;
    const int yEnd = std::min(f.h, patch.y0 + patch.size);
    for (int y = patch.y0; y < yEnd; ++y) {
        uint32_t* px = f.out + y * f.outStride + x0;
        if (patch.exact) {
            const double ys[4] = {y + 0.5, y + 0.5, y + 0.5, y + 0.5};
            for (int x = x0; x < x0 + n; x += 4) {
                const double xs[4] = {x + 0.5, x + 1.5, x + 2.5, x + 3.5};
                TexelPoint four[4];
                m.MapFour(xs, ys, four);
                for (int k = 0; k < std::min(4, x0 + n - x); ++k) {
                    const TexelPoint& p = four[k];
                    *px++ = p.hit ? Sample(f.tex, Fixed(p.s) + kFracRound, Fixed(p.t) + kFracRound)
                                  : 0u;
                }
            }
            continue;
        }
        // The left, middle and right points of this row, then the quadratic
        // through them along the row.
        const double fy = double(y - patch.y0) / patch.size;
        const Quadratic qs(patch.leftS.At(fy), patch.midS.At(fy), patch.rightS.At(fy));
        const Quadratic qt(patch.leftT.At(fy), patch.midT.At(fy), patch.rightT.At(fy));
        const double du = 1.0 / patch.size;
        Stepper S(qs, du, kFracRound << 16);
        Stepper T(qt, du, kFracRound << 16);
        // Every sample of the span lies within the quadratics' bounds.
        constexpr double kMargin = 1.0 / 64; // the rounding offset and fixed point
        if (qs.Low() >= 0 && qs.High() + kMargin < f.tex.w - 1 && qt.Low() >= 0 &&
            qt.High() + kMargin < f.tex.h - 1) {
            int k = n;
#if defined(PANO_WIDE_STEPS)
            if (f.wide) {
                const int done = InsideSpanWide(f.tex, px, n, S, T);
                px += done;
                k -= done;
            }
#endif
            for (; k > 0; --k) {
                const int64_t sNow = S.Next();
                *px++ = SampleInside(f.tex, sNow, T.Next());
            }
        } else {
            for (int k = n; k > 0; --k) {
                const int64_t sNow = S.Next();
                *px++ = Sample(f.tex, sNow, T.Next());
            }
        }
    }
}

// Renders the cell row cy from its lattice rows (top, middle, bottom); returns how many of its
// cells were mapped exactly.
int RenderCellRow(const Frame& f, int cy, const std::array<const TexelPoint*, 3>& rows,
                  std::vector<Patch>& patches)
{
    const Mapper& m = *f.mapper;
    const double width = f.tex.w;
    const TexelPoint* top = rows[0];
    const TexelPoint* middle = rows[1];
    const TexelPoint* bottom = rows[2];
    int exactCells = 0;
    patches.clear();
    for (int cx = 0; cx < f.cellsX; ++cx) {
        const int x0 = cx * kCell, y0 = cy * kCell;
        const int i = 2 * cx;
        TexelPoint a = top[i], b = top[i + 2], c = bottom[i], d = bottom[i + 2];
        if (!(a.hit && b.hit && c.hit && d.hit)) {
            patches.push_back(Exact(x0, y0, kCell));
            ++exactCells;
            continue;
        }
        const double ref = a.s;
        b.s = Unwrap(b.s, ref, width);
        c.s = Unwrap(c.s, ref, width);
        d.s = Unwrap(d.s, ref, width);
        const TexelPoint &topMid = top[i + 1], &bottomMid = bottom[i + 1];
        const TexelPoint &leftMid = middle[i], &rightMid = middle[i + 2], &centre = middle[i + 1];
        // The linear interpolation must already come close at the five
        // points between the corners; the biquadratic through them then
        // comes much closer still.
        const bool ok =
            Close(centre, (a.s + b.s + c.s + d.s) / 4, (a.t + b.t + c.t + d.t) / 4, ref, width) &&
            Close(topMid, (a.s + b.s) / 2, (a.t + b.t) / 2, ref, width) &&
            Close(bottomMid, (c.s + d.s) / 2, (c.t + d.t) / 2, ref, width) &&
            Close(leftMid, (a.s + c.s) / 2, (a.t + c.t) / 2, ref, width) &&
            Close(rightMid, (b.s + d.s) / 2, (b.t + d.t) / 2, ref, width);
        const auto unwrapped = [&](TexelPoint p) {
            p.s = Unwrap(p.s, ref, width);
            return p;
        };
        const Lattice lattice = {{{a, unwrapped(topMid), b},
                                  {unwrapped(leftMid), unwrapped(centre), unwrapped(rightMid)},
                                  {c, unwrapped(bottomMid), d}}};
        if (ok)
            patches.push_back(Interpolated(x0, y0, kCell, lattice));
        else if (Refine(m, lattice, x0, y0, kCell, width, patches))
            ++exactCells;
    }
    // Patch by patch rather than row by row: the texels of one patch lie
    // close together, and near the poles a whole row of them would not stay
    // in the caches until the next row.
    for (const Patch& patch : patches)
        DrawPatch(f, patch);
    return exactCells;
}

// The lattice row j, mapped unless another thread has. The rows between two
// rows of cells are wanted by both; one that another thread is mapping right
// now is mapped again into scratch rather than waited for, as that thread
// may have lost its processor to another program for milliseconds.
const TexelPoint* LatticeRow(const Frame& f, std::atomic<int>* states, int j,
                             std::vector<TexelPoint>& scratch)
{
    enum : int
    {
        kWanted,
        kMapping,
        kMapped
    };
    TexelPoint* row = f.lattice + j * f.latticeW;
    int state = kWanted;
    if (states[j].compare_exchange_strong(state, kMapping, std::memory_order_acquire)) {
        MapLatticeRow(f, j, row);
        states[j].store(kMapped, std::memory_order_release);
        return row;
    }
    if (state == kMapped || states[j].load(std::memory_order_acquire) == kMapped)
        return row;
    scratch.resize(size_t(f.latticeW));
    MapLatticeRow(f, j, scratch.data());
    return scratch.data();
}

// What the threads of one ParallelFor share. Helpers that start after the
// work is done only find the index past the end, so the caller does not wait
// for them: on a loaded machine a woken thread may not run for milliseconds.
struct ParallelState
{
    explicit ParallelState(int n) : count(n) {}
    const int count;
    const std::function<void(int)>* work = nullptr; // valid until done == count
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    void Run()
    {
        for (int i = next++; i < count; i = next++) {
            (*work)(i);
            if (++done == count) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// Runs work(0) .. work(count - 1) on this thread and up to the pool's count
// less one helpers, each taking the next index as it is free.
void ParallelFor(QThreadPool& pool, int count, const std::function<void(int)>& work)
{
    const auto state = std::make_shared<ParallelState>(count);
    state->work = &work;
    const int helpers = std::min(pool.maxThreadCount(), count) - 1;
    for (int h = 0; h < helpers; ++h)
        pool.start([state] { state->Run(); });
    state->Run();
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done == count; });
}

} // namespace

namespace detail {

bool AllowWideSteps(bool allow)
{
#if defined(PANO_WIDE_STEPS)
    const bool was = WideSteps();
    WideSteps() = allow && ProcessorHasWideSteps();
    return was;
#else
    (void)allow;
    return false;
#endif
}

} // namespace detail

RenderView RenderView::From(const TCamera3D& camera, const TSphere3D& sphere)
{
    RenderView v;
    v.Origin = sphere.AbsoluteToLocal3D(camera.LocalToAbsolute3D({}));
    v.Axes = sphere.AbsoluteRotation().Transposed() * camera.AbsoluteRotation();
    v.AngleOfView = camera.AngleOfView();
    v.Radius = sphere.Radius();
    v.FlipHorizontal = sphere.MaterialSource && sphere.MaterialSource->FlipHorizontal();
    return v;
}

SphereRenderer::SphereRenderer(int threads) : FPool(std::make_unique<QThreadPool>())
{
    SetThreadCount(threads);
}

SphereRenderer::~SphereRenderer() = default;

void SphereRenderer::SetThreadCount(int threads)
{
    FPool->setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
}

int SphereRenderer::ThreadCount() const
{
    return FPool->maxThreadCount();
}

TexelPoint SphereRenderer::Map(const RenderView& view, QSize size, int texWidth, int texHeight,
                               double x, double y)
{
    return Mapper(view, size, texWidth, texHeight).Map(x, y);
}

void SphereRenderer::Render(const RenderView& view, const QImage& texture, QSize size,
                            QImage& target) const
{
    if (target.size() != size || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(size, QImage::Format_ARGB32_Premultiplied);
    FExactCells = 0;
    FCells = 0;
    if (size.isEmpty())
        return;
    const bool usable =
        !texture.isNull() && (texture.format() == QImage::Format_RGB32 ||
                              texture.format() == QImage::Format_ARGB32_Premultiplied);
    if (!usable) {
        target.fill(Qt::transparent);
        return;
    }
    Mapper mapper(view, size, texture.width(), texture.height());
    Frame f;
    f.mapper = &mapper;
    f.tex.bits = reinterpret_cast<const uint32_t*>(texture.constBits());
    f.tex.stride = texture.bytesPerLine() / 4;
    f.tex.w = texture.width();
    f.tex.h = texture.height();
    f.out = reinterpret_cast<uint32_t*>(target.bits());
    f.outStride = target.bytesPerLine() / 4;
    f.w = size.width();
    f.h = size.height();
    f.cellsX = (f.w + kCell - 1) / kCell;
    f.wide = false;
#if defined(PANO_WIDE_STEPS)
    // Texel offsets of the wide road are 32-bit.
    f.wide = WideSteps() && qint64(f.tex.h) * f.tex.stride < std::numeric_limits<int>::max();
    mapper.wide = WideSteps();
#endif
    const int cellsY = (f.h + kCell - 1) / kCell;
    FCells = f.cellsX * cellsY;

    // Threads take rows of cells in turn and map the lattice rows they need;
    // a lattice row is mapped twice only rather than waited for. The buffers
    // stay from frame to frame.
    f.latticeW = 2 * f.cellsX + 1;
    const int latticeRows = 2 * cellsY + 1;
    FLattice.resize(size_t(f.latticeW) * latticeRows);
    f.lattice = FLattice.data();
    if (FLatticeStates.size() != size_t(latticeRows))
        FLatticeStates = std::vector<std::atomic<int>>(size_t(latticeRows));
    for (std::atomic<int>& state : FLatticeStates)
        state.store(0, std::memory_order_relaxed);
    std::atomic<int>* states = FLatticeStates.data();
    std::atomic<int> exact{0};
    ParallelFor(*FPool, cellsY, [&](int cy) {
        // Bottom row first: rows of cells are handed out top down, so the row
        // above shares its bottom row with this one's top and has mapped it
        // first thing, and the row below, taken after this one, comes to this
        // one's bottom last.
        thread_local std::array<std::vector<TexelPoint>, 3> scratch; // kept too
        std::array<const TexelPoint*, 3> rows;
        for (int k = 2; k >= 0; --k)
            rows[k] = LatticeRow(f, states, 2 * cy + k, scratch[k]);
        thread_local std::vector<Patch> patches; // kept from frame to frame
        exact += RenderCellRow(f, cy, rows, patches);
    });
    FExactCells = exact;
}

} // namespace pano
