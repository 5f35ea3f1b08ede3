#pragma once

// A procedural street: a road with a centre line between two sidewalks, and on
// each side a row of houses with coloured facades, windows, a door and a house
// number plaque, under a sky. Rendered as equirectangular photos from points
// along the street, with heading 0 looking down the street (the photo's centre
// column), 90 to the right-hand houses (even numbers) and 270 to the left-hand
// ones (odd numbers).

#include <QImage>
#include <vector>

namespace demo {

struct House
{
    double z0 = 0, z1 = 0; ///< along the street, metres
    double height = 0;
    QRgb colour = 0;
    int number = 0;
    int floors = 0;
};

class StreetScene
{
public:
    /// Houses from a fixed seed along `length` metres of street, so every run
    /// makes the same street; another seed makes another street.
    explicit StreetScene(quint32 seed = 20240611u, double length = 450);

    /// The photo taken at distance z along the street, width x width/2 pixels,
    /// its rows shared among the pool's threads when `parallel`.
    QImage Render(double z, int width, bool parallel = true) const;
    /// The same into an RGB32 image of width x width/2 pixels: a photo after
    /// another reuses its memory, which on a first touch costs more than the
    /// drawing.
    void RenderInto(QImage& img, double z, bool parallel = true) const;

    /// The colour seen along a direction (x right, y up, z down the street) from
    /// the camera at (0, eye height, z).
    QRgb Trace(double camZ, double dx, double dy, double dz) const;

    const std::vector<House>& Left() const { return FLeft; }
    const std::vector<House>& Right() const { return FRight; }

    static constexpr double kEye = 2.5;
    static constexpr double kRoadHalf = 4.0;
    static constexpr double kFacade = 7.0;

private:
    QRgb Facade(const House& h, double along, double y, double dist) const;
    QRgb Ground(double x, double z, double dist) const;
    QRgb Sky(double dx, double dy, double dz) const;
    /// Trace with the sky's colour for the direction's elevation already known.
    QRgb TraceUnder(QRgb sky, double camZ, double dx, double dy, double dz) const;
    static QRgb SkyBase(double dy);

    struct ColumnHit
    {
        const House* house = nullptr; ///< the facade the column looks at, if any
        double along = 0;             ///< metres along it, as seen
        double reach = 0; ///< horizontal distance to it per unit of horizontal direction
    };
    ColumnHit HitOf(double camZ, double dx, double dz) const;
    /// The colour along (dx, dy, dz), whose horizontal part is `horizontal`
    /// times the column's unit direction.
    QRgb Pixel(const ColumnHit& col, QRgb sky, double camZ, double dx, double dy, double dz,
               double horizontal) const;

    std::vector<House> FLeft, FRight;
};

} // namespace demo
