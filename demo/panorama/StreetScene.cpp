/*
 * Builds two seeded rows of houses along a street and renders 360° equirectangular photos from
 * points on it, by casting each pixel's direction at a flat ground, two vertical facade planes at
 * ±kFacade and a sky with a sun. RenderInto first computes each sub-column's heading and, through
 * HitOf, the house and place along it that the column meets; then, per row, it computes the
 * elevation and sky colour, and Pixel picks facade, ground or sky and averages n×n samples. Trace
 * and TraceUnder make the same choice for one arbitrary direction, without the column cache.
 * Facade and Ground paint procedural texture and then fade it towards the horizon colour with
 * distance. Each row writes only its own scanline and reads only the const scene and the
 * per-column tables, which is what lets rows run on the pool.
 */
#include "StreetScene.h"

#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace demo {

namespace {

// Also the cut-off: Pixel and TraceUnder ignore facades and ground at or beyond this distance, and
// Mix's clamp holds the fade at full past it.
constexpr double kFar = 400; // haze reaches the sky colour here

// Values here are never negative, where adding a half and truncating rounds
// as lround does, without its call.
int RoundUp(double v)
{
    return int(v + 0.5);
}

// Linear blend per channel from a at t = 0 to b at t = 1, with t clamped so that factors like
// dist/kFar above 1 give b. Example: red 70 to 215 at t = 0.5 is 70 + 72.5 = 142.5, rounded to
// 143.
QRgb Mix(QRgb a, QRgb b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    auto m = [t](int x, int y) { return RoundUp(x + (y - x) * t); };
    return qRgb(m(qRed(a), qRed(b)), m(qGreen(a), qGreen(b)), m(qBlue(a), qBlue(b)));
}

// Scales each channel by k and caps it at 255, so a k above 1 cannot push a channel past the byte
// range; 200 at 0.75 gives 150.
QRgb Shade(QRgb c, double k)
{
    auto s = [k](int v) { return std::min(RoundUp(v * k), 255); };
    return qRgb(s(qRed(c)), s(qGreen(c)), s(qBlue(c)));
}

// cosang is the cosine of the angle between the direction and the sun only when (dx, dy, dz) has
// unit length, as RenderInto's directions do. Within about 1.8° (cos > 0.9995) the solid disc is
// drawn; out to about 5.7° (cos > 0.995) a glow is blended in.
QRgb Sun(QRgb c, double dx, double dy, double dz)
{
    // A sun high to the front right.
    const double sx = 0.45, sy = 0.6, sz = 0.66;
    const double cosang = (dx * sx + dy * sy + dz * sz) / std::sqrt(sx * sx + sy * sy + sz * sz);
    if (cosang > 0.9995)
        return qRgb(255, 250, 225);
    // The weight runs from 0 at 0.995 to 1 at 0.9995, the disc's threshold, so the glow reaches
    // full strength right where the disc begins.
    if (cosang > 0.995)
        c = Mix(c, qRgb(255, 245, 210), (cosang - 0.995) / 0.0045);
    return c;
}

// Seven-segment digit: is (x, y) in [0,1] x [0,1] (y down) on a lit segment?
bool Segment(int digit, double x, double y)
{
    static const unsigned char kSegs[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                            0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const unsigned segs = kSegs[digit % 10];
    const double t = 0.18; // stroke
    // Vertical strokes are 0.18 wide at each side; horizontal bars span x from 0.09 to 0.91, so
    // they overlap the strokes and the corners join.
    const bool left = x<t, right = x> 1 - t, hmid = x > t * 0.5 && x < 1 - t * 0.5;
    // The middle bar is one stroke tall, centred: y from 0.41 to 0.59.
    const bool top = y<t, mid = std::abs(y - 0.5) < t / 2, bottom = y> 1 - t;
    const bool upper = y < 0.5, lower = y >= 0.5;
    // Bit order as tested: 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left, 5 upper
    // left, 6 middle.
    return ((segs & 0x01) && top && hmid) || ((segs & 0x02) && right && upper) ||
           ((segs & 0x04) && right && lower) || ((segs & 0x08) && bottom && hmid) ||
           ((segs & 0x10) && left && lower) || ((segs & 0x20) && left && upper) ||
           ((segs & 0x40) && mid && hmid);
}

// Facade colours; Row keeps neighbouring houses from sharing an index.
const QRgb kPalette[] = {qRgb(200, 80, 60),   qRgb(230, 190, 90),  qRgb(110, 160, 200),
                         qRgb(150, 190, 110), qRgb(220, 140, 170), qRgb(240, 235, 220),
                         qRgb(170, 120, 200), qRgb(90, 170, 160),  qRgb(235, 150, 70)};

// Houses abut, each starting where the last ended, from 150 m before the street to past length +
// 150, so views near the ends still see facades. Because they abut, the row is sorted by z, which
// the lower_bound searches in HitOf and TraceUnder rely on. Numbers step by 2, so a row started at
// 1 is odd and one started at 2 is even.
std::vector<House> Row(std::mt19937& rng, int firstNumber, double length)
{
    std::vector<House> row;
    std::uniform_real_distribution<double> width(7, 12), floors(2, 5.99);
    std::uniform_int_distribution<int> colour(0, int(std::size(kPalette)) - 1);
    int number = firstNumber;
    int lastColour = -1;
    for (double z = -150; z < length + 150;) {
        House h;
        h.z0 = z;
        h.z1 = z + width(rng);
        // Truncating [2, 5.99) gives 2 to 5 floors; 4.7 gives 4 floors and a height of 13 m.
        h.floors = int(floors(rng));
        h.height = h.floors * 3.0 + 1.0;
        int c = colour(rng);
        // A repeat of the previous house's colour is bumped to the next entry; only the immediate
        // neighbour is checked.
        if (c == lastColour)
            c = (c + 1) % int(std::size(kPalette));
        lastColour = c;
        h.colour = kPalette[c];
        h.number = number;
        number += 2;
        row.push_back(h);
        z = h.z1;
    }
    return row;
}

} // namespace

// Both rows draw from one generator, left first, so the right row depends on how many draws the
// left consumed; any change to Row's draws changes both sides.
StreetScene::StreetScene(quint32 seed, double length)
{
    std::mt19937 rng(seed);
    FLeft = Row(rng, 1, length);
    FRight = Row(rng, 2, length);
}

// dy is the sine of the elevation; below the horizon it is clamped to 0, which gives the pale
// horizon colour. The 0.6 power deepens the blue fast above the horizon: dy = 0.5 gives a weight
// of about 0.66.
QRgb StreetScene::SkyBase(double dy)
{
    return Mix(qRgb(215, 228, 240), qRgb(70, 130, 210), std::pow(std::max(0.0, dy), 0.6));
}

QRgb StreetScene::Sky(double dx, double dy, double dz) const
{
    return Sun(SkyBase(dy), dx, dy, dz);
}

// x is across the street with 0 on the centre line, z along it. Road dashes are 3 m on and 3 m
// off; edge lines sit 0.25 m inside the road edge and are 0.14 m wide; sidewalk tiles are 0.6 m
// with 0.03 m joints; beyond the facade line is bare earth.
QRgb StreetScene::Ground(double x, double z, double dist) const
{
    QRgb c;
    const double ax = std::abs(x);
    if (ax < kRoadHalf) {
        c = qRgb(70, 72, 76);
        // z − 6·floor(z/6) stays in [0, 6) for negative z too, unlike fmod: z = −1 gives 5, so the
        // dashes continue behind the start of the street.
        const double dash = z - 6 * std::floor(z / 6);
        if (ax < 0.08 && dash < 3)
            c = qRgb(235, 235, 225); // centre line
        if (std::abs(ax - (kRoadHalf - 0.25)) < 0.07)
            c = qRgb(220, 220, 210); // edge lines
    } else if (ax < kFacade) {
        c = qRgb(180, 176, 168);
        const double tx = ax - std::floor(ax / 0.6) * 0.6, tz = z - std::floor(z / 0.6) * 0.6;
        if (tx < 0.03 || tz < 0.03)
            c = qRgb(150, 146, 140);
        if (ax < kRoadHalf + 0.2)
            c = qRgb(200, 198, 190); // kerb
    } else {
        c = qRgb(120, 110, 100);
    }
    // The same haze as on facades, so ground and houses at equal distance fade alike.
    return Mix(c, qRgb(215, 228, 240), dist / kFar);
}

// along is metres along the street as seen, y is metres above the ground. Later tests overwrite
// earlier ones: base colour, then seam and cornice, then door, shop windows and plaque on floor 0
// or windows above.
QRgb StreetScene::Facade(const House& h, double along, double y, double dist) const
{
    const double width = h.z1 - h.z0;
    const double u = along - h.z0; // metres from the house's start
    QRgb c = h.colour;
    if (u < 0.25 || u > width - 0.25)
        c = Shade(h.colour, 0.75); // the seam between houses
    if (y > h.height - 0.5)
        c = Shade(h.colour, 0.6); // cornice
    // Floors are 3 m tall: y = 7.5 gives floor 2 with fy = 1.5 inside it.
    const int floor = int(y / 3.0);
    const double fy = y - floor * 3.0;
    const double mid = width / 2;
    if (floor == 0) {
        // Door in the middle, shop windows beside it, the number plaque right of the door.
        if (std::abs(u - mid) < 0.65 && y < 2.3)
            c = std::abs(u - mid) > 0.55 || y > 2.2 ? qRgb(245, 245, 240) : qRgb(90, 55, 35);
        else if (std::abs(u - mid) > 1.2 && std::abs(u - mid) < mid - 0.8 && y > 0.7 && y < 2.4)
            c = std::abs(u - mid) < 1.3 || y < 0.8 || y > 2.3
                    ? qRgb(245, 245, 240)
                    : Mix(qRgb(40, 60, 90), qRgb(130, 160, 190), (y - 0.7) / 1.7);
        const double px = u - (mid + 0.9), py = y - 1.7; // plaque 0.9 x 0.5, left edge by the door
        // Plaque: a white field, the house number's digits drawn as segments, and a 0.03 m border.
        if (px >= 0 && px < 0.9 && py >= 0 && py < 0.5) {
            c = qRgb(250, 250, 250);
            const QString digits = QString::number(h.number);
            const int n = int(digits.size());
            // The 0.8 m of glyph width is shared by at least two slots, so a single digit is no
            // wider than one of two; for "123" each slot is about 0.267 m.
            const double dw = 0.8 / std::max(n, 2), gx = px - 0.05,
                         gy = 0.45 - py; // y down in the glyph
            const int i = int(gx / dw);
            if (gx >= 0 && i < n) {
                // A glyph fills 80% of its slot's width, leaving a gap before the next, and ly
                // maps 0.05 to 0.40 m down from the plaque's top onto [0, 1].
                const double lx = (gx - i * dw) / (dw * 0.8), ly = (gy - 0.05) / 0.35;
                if (lx <= 1 && ly >= 0 && ly <= 1 && Segment(digits[i].digitValue(), lx, ly))
                    c = qRgb(20, 40, 120);
            }
            if (px < 0.03 || px > 0.87 || py < 0.03 || py > 0.47)
                c = qRgb(20, 40, 120);
        }
    } else if (floor < h.floors && fy > 0.8 && fy < 2.4) {
        // Windows every 2.4 m, centred on the facade.
        const int count = std::max(1, int((width - 1.0) / 2.4));
        // start is the first window's centre, which puts the middle of the set at mid. Width 10:
        // count = int(9/2.4) = 3, start = 5 − 2.4 = 2.6, centres at 2.6, 5 and 7.4.
        const double start = mid - (count - 1) * 1.2;
        // The nearest window centre, by rounding; k outside [0, count) is wall.
        const double k = std::round((u - start) / 2.4);
        if (k >= 0 && k < count) {
            const double wx = u - (start + k * 2.4);
            if (std::abs(wx) < 0.65) {
                // Sash 0.1 m at the sides and a 0.08 m mullion down the middle.
                const bool frame =
                    std::abs(wx) > 0.55 || fy < 0.9 || fy > 2.3 || std::abs(wx) < 0.04;
                c = frame ? qRgb(245, 245, 240)
                          : Mix(qRgb(50, 70, 100), qRgb(150, 180, 210), (fy - 0.8) / 1.6);
            }
        }
    }
    return Mix(c, qRgb(215, 228, 240), dist / kFar);
}

// (dx, dz) is the column's unit horizontal direction. The facade plane lies at |x| = kFacade on
// the side dx points to, and reach is how far the ray travels horizontally to meet it. An empty
// hit means no facade is met: the ray runs parallel to the plane or passes beyond either end of
// the row.
StreetScene::ColumnHit StreetScene::HitOf(double camZ, double dx, double dz) const
{
    // Looking up or down changes where a ray meets a facade only in height:
    // the house and the place along it are the column's.
    ColumnHit hit;
    // A heading straight along the street never meets a facade.
    if (std::abs(dx) <= 1e-9)
        return hit;
    const double reach = kFacade / std::abs(dx); // horizontal, per unit of horizontal direction
    const double z = camZ + dz * reach;
    const auto& row = dx > 0 ? FRight : FLeft;
    const auto it = std::lower_bound(row.begin(), row.end(), z,
                                     [](const House& h, double v) { return h.z1 < v; });
    // z < z0 can only happen before the first house, since the houses abut.
    if (it == row.end() || z < it->z0)
        return hit;
    hit.house = &*it;
    // The right row is seen from the other side, so along is reversed within the house: for a
    // house from 10 to 20 m, z = 12 gives 18.
    hit.along = dx > 0 ? it->z1 - (z - it->z0) : z; // unmirrored as seen
    hit.reach = reach;
    return hit;
}

// Pixel makes the same choice as TraceUnder but takes the facade hit from the column cache. t is
// the distance along the unit ray to the facade plane: the ray's horizontal part is horizontal, so
// reaching reach takes reach/horizontal. A facade wins when it is hit at a height from 0 up to the
// roof and nearer than kFar; y ≥ 0 means the ray meets the facade before it meets the ground.
QRgb StreetScene::Pixel(const ColumnHit& col, QRgb sky, double camZ, double dx, double dy,
                        double dz, double horizontal) const
{
    // The direction is (dx, dy, dz) with (dx, dz) = horizontal x the column's unit direction.
    if (col.house != nullptr) {
        const double t = col.reach / horizontal;
        const double y = kEye + dy * t;
        if (y >= 0 && t < kFar && y <= col.house->height)
            return Facade(*col.house, col.along, y, t);
    }
    if (dy < -1e-9) {
        const double tGround = kEye / -dy;
        if (tGround < kFar)
            return Ground(dx * tGround, camZ + dz * tGround, tGround);
        // Mix at 1.0 returns the horizon colour, so ground past kFar matches the sky at the
        // horizon without a seam.
        return Mix(qRgb(120, 118, 115), qRgb(215, 228, 240), 1.0);
    }
    // Directions only just below the horizon, between −1e-9 and 0, count as far ground rather than
    // sky.
    if (dy < 0)
        return Mix(qRgb(120, 118, 115), qRgb(215, 228, 240), 1.0);
    return Sun(sky, dx, dy, dz);
}

// Distances in Facade and Ground are metres only for a unit direction; a longer vector shrinks
// them and thins the haze.
QRgb StreetScene::Trace(double camZ, double dx, double dy, double dz) const
{
    return TraceUnder(SkyBase(dy), camZ, dx, dy, dz);
}

QRgb StreetScene::TraceUnder(QRgb sky, double camZ, double dx, double dy, double dz) const
{
    // 1e30 stands for no ground hit, for rays level or upward.
    double tGround = 1e30;
    if (dy < -1e-9)
        tGround = kEye / -dy;
    if (std::abs(dx) > 1e-9) {
        const double t = kFacade / std::abs(dx);
        const double y = kEye + dy * t;
        // Unlike Pixel, this compares with the ground distance directly; y ≥ 0 gives the same
        // answer.
        if (t < tGround && y >= 0 && t < kFar) {
            const double z = camZ + dz * t;
            const auto& row = dx > 0 ? FRight : FLeft;
            const auto it = std::lower_bound(row.begin(), row.end(), z,
                                             [](const House& h, double v) { return h.z1 < v; });
            if (it != row.end() && z >= it->z0 && y <= it->height)
                return Facade(*it, dx > 0 ? it->z1 - (z - it->z0) : z, y, t); // unmirrored as seen
        }
    }
    if (tGround < kFar)
        return Ground(dx * tGround, camZ + dz * tGround, tGround);
    if (dy < 0)
        return Mix(qRgb(120, 118, 115), qRgb(215, 228, 240), 1.0);
    return Sun(sky, dx, dy, dz);
}

QImage StreetScene::Render(double z, int width, bool parallel) const
{
    // Equirectangular covers 360° across and 180° down, hence the 2:1 size.
    QImage img(width, width / 2, QImage::Format_RGB32);
    RenderInto(img, z, parallel);
    return img;
}

void StreetScene::RenderInto(QImage& img, double z, bool parallel) const
{
    const int width = img.width(), height = img.height();
    // 2 x 2 samples per pixel against jagged window edges; from 4096 pixels
    // across the texels are fine enough with one.
    const int n = width >= 4096 ? 1 : 2;
    // A pixel's direction is its column's heading and its row's elevation:
    // their sines and cosines once per column and row, not per pixel.
    std::vector<double> sinH(size_t(width) * n), cosH(size_t(width) * n);
    for (int i = 0; i < width * n; ++i) {
        // Sub-column centres run from −π at the left edge to π at the right, with heading 0 at the
        // centre. With width 4 and n = 2, i = 0 gives (0.0625 − 0.5)·2π = −0.875π.
        const double heading = ((i + 0.5) / (width * n) - 0.5) * 2 * std::numbers::pi;
        sinH[size_t(i)] = std::sin(heading);
        cosH[size_t(i)] = std::cos(heading);
    }
    std::vector<ColumnHit> hits(size_t(width) * n);
    // A column's hit depends only on its heading (see HitOf), so it is computed once per
    // sub-column instead of once per pixel.
    for (size_t k = 0; k < hits.size(); ++k)
        hits[k] = HitOf(z, sinH[k], cosH[k]);
    auto row = [&](int j) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(j));
        double sinL[2], cosL[2];
        QRgb sky[2];
        for (int sy = 0; sy < n; ++sy) {
            // Elevation runs from +π/2 at the top edge to −π/2 at the bottom, at sub-row centres.
            const double lat = (0.5 - (j + (sy + 0.5) / n) / height) * std::numbers::pi;
            sinL[sy] = std::sin(lat);
            cosL[sy] = std::cos(lat);
            sky[sy] = SkyBase(sinL[sy]);
        }
        for (int i = 0; i < width; ++i) {
            int r = 0, g = 0, b = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const size_t k = size_t(i) * n + sx;
                    // This direction has unit length; cosL is its horizontal part, which Pixel
                    // needs to turn reach into a distance along the ray.
                    const QRgb c = Pixel(hits[k], sky[sy], z, sinH[k] * cosL[sy], sinL[sy],
                                         cosH[k] * cosL[sy], cosL[sy]);
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                }
            }
            const int k = n * n;
            // A rounded average: 4 samples summing to 514 give (514 + 2)/4 = 129.
            line[i] = qRgb((r + k / 2) / k, (g + k / 2) / k, (b + k / 2) / k);
        }
    };
    if (parallel) {
        std::vector<int> rows(height);
        for (int i = 0; i < height; ++i)
            rows[i] = i;
        // blockingMap returns only after every row is drawn, which the by-reference captures of
        // img and the tables need.
        QtConcurrent::blockingMap(rows, row);
    } else {
        for (int j = 0; j < height; ++j)
            row(j);
    }
}

} // namespace demo
