#pragma once

// CPU renderer of the inside of a textured sphere, as the scene's camera sees it.
// Each pixel's ray leaves the (possibly off-centre) camera, meets the sphere, and
// the hit point's longitude and latitude pick a bilinear sample of the
// equirectangular photo. The exact ray mapping is computed on a coarse grid (the
// corners, side middles and centre of each cell) and interpolated in between by
// a biquadratic run in fixed point; grid cells where even linear interpolation
// would stray by more than a small fraction of a texel (near the poles) check
// the biquadratic itself and split until it holds, down to a few pixels that
// are mapped pixel by pixel. Rows of cells are rendered in parallel; where the
// processor has AVX2, points are mapped and spans drawn four at a time.

#include "Scene.h"

#include <QImage>
#include <QSize>
#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;

namespace pano {

/// The geometry of one view, in the sphere's local coordinates.
struct RenderView
{
    Vec3 Origin;             ///< the camera's position
    Mat3 Axes;               ///< columns: picture right, picture down, line of sight
    double AngleOfView = 50; ///< vertical, degrees
    double Radius = 500;     ///< of the sphere
    bool FlipHorizontal = false;

    friend bool operator==(const RenderView&, const RenderView&) = default;

    /// The view of a camera onto a sphere (both placed in the same scene).
    static RenderView From(const TCamera3D& camera, const TSphere3D& sphere);
};

/// Where the photo is sampled for one pixel: texel coordinates, with texel
/// centres at whole numbers (s in [-0.5, width - 0.5) across, t down).
struct TexelPoint
{
    double s = 0;
    double t = 0;
    bool hit = false;
};

class SphereRenderer
{
public:
    /// threads <= 0: one per core.
    explicit SphereRenderer(int threads = 0);
    ~SphereRenderer();
    SphereRenderer(const SphereRenderer&) = delete;
    SphereRenderer& operator=(const SphereRenderer&) = delete;

    void SetThreadCount(int threads);
    int ThreadCount() const;

    /// Renders the view into target (its size is the viewport's size in pixels).
    /// texture must be Format_RGB32 or Format_ARGB32_Premultiplied; target is
    /// (re)allocated as Format_ARGB32_Premultiplied when its size or format differ.
    /// A null texture or an unusable view gives a transparent picture.
    void Render(const RenderView& view, const QImage& texture, QSize size, QImage& target) const;

    /// The exact mapping of the pixel point (x, y) (pixel centres at half units)
    /// of a size viewport onto a texture of texWidth x texHeight texels.
    static TexelPoint Map(const RenderView& view, QSize size, int texWidth, int texHeight, double x,
                          double y);

    /// Grid cells mapped pixel by pixel in the last Render (for tests and tuning).
    int ExactCells() const { return FExactCells; }
    int Cells() const { return FCells; }

private:
    std::unique_ptr<QThreadPool> FPool;
    mutable std::vector<TexelPoint> FLattice; // kept from frame to frame
    mutable std::vector<std::atomic<int>> FLatticeStates;
    mutable int FExactCells = 0;
    mutable int FCells = 0;
};

namespace detail {

/// Whether points are mapped and spans drawn four at a time, with the wider
/// vector steps the processor has (chosen at start); false keeps to the steps
/// every x86-64 has, for tests of that road. Drawing gives the same pixels to
/// the bit; mapping agrees to far below a millionth of a texel. Returns the
/// setting before. Not for use while a frame renders.
bool AllowWideSteps(bool allow);

} // namespace detail

} // namespace pano
