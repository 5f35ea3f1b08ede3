/*
 * Draws a long run of polygon outlines by rendering them into a one-byte-a-pixel mask and then
 * writing the pen's colour into every covered pixel of the target image. PaintsOpaquely decides
 * whether the painter's state lets the mask replace direct drawing. ClearedMask supplies a reused
 * per-thread mask. DrawOutlineRun ties the two together and reports how many leading shapes it
 * took.
 */
#include "gis/GisOutlineRun.h"

#include "gis/GisRenderer.h"
#include "gis/GisSectionStyle.h"
#include "gis/GisShape.h"

#include <QImage>
#include <algorithm>
#include <cstring>

namespace gis::detail {

namespace {

// Each condition makes a pixel's result depend only on whether an outline covers it. Any device
// other than a QImage, such as a pixmap or printer, gives false.
bool PaintsOpaquely(const QPainter& _painter, const TGIS_SectionStyle::Tools& _tools)
{
    const QPaintDevice* device = _painter.device();
    if (!device || device->devType() != QInternal::Image)
        return false;
    const auto* image = static_cast<const QImage*>(device);
    const QPen& pen = _tools.Pen;
    return image->format() == QImage::Format_ARGB32_Premultiplied && _painter.opacity() == 1.0 &&
           _painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           !_painter.hasClipping() && !(_painter.renderHints() & QPainter::Antialiasing) &&
           _tools.Brush.style() == Qt::NoBrush && pen.style() == Qt::SolidLine &&
           pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255;
}

// A mask of _pixels at _ratio, cleared; the memory of this thread's last one
// when it fits (fresh pages cost more than the clearing).
QImage& ClearedMask(QSize _pixels, double _ratio)
{
    // One mask per thread, so threads never share it; it is reallocated only when the pixel size
    // changes, but cleared on every call.
    static thread_local QImage mask;
    if (mask.size() != _pixels)
        mask = QImage(_pixels, QImage::Format_Alpha8);
    mask.setDevicePixelRatio(_ratio);
    mask.fill(0);
    return mask;
}

} // namespace

size_t DrawOutlineRun(TGIS_Renderer& _renderer, std::span<TGIS_Shape* const> _shapes,
                      const TGIS_SectionStyle& _style, size_t _minimum)
{
    size_t n = 0;
    // Only the leading run counts: the first selected shape, or any type other than polygon or
    // multipatch, ends it.
    while (n < _shapes.size() && !_shapes[n]->IsSelected() &&
           (_shapes[n]->ShapeType() == TGIS_ShapeType::Polygon ||
            _shapes[n]->ShapeType() == TGIS_ShapeType::MultiPatch))
        ++n;
    QPainter& painter = _renderer.Painter();
    const TGIS_SectionStyle::Tools& tools = _style.Area(false);
    if (n == 0 || n < _minimum || !PaintsOpaquely(painter, tools))
        return 0;
    // PaintsOpaquely has already confirmed the device is a QImage.
    auto& target = *static_cast<QImage*>(painter.device());
    QImage& mask = ClearedMask(target.size(), target.devicePixelRatio());
    // A failed allocation leaves a null mask; returning 0 makes the caller draw every shape
    // itself.
    if (mask.isNull())
        return 0;
    {
        QPainter p(&mask);
        // The same transform, extent, size and PPI put each outline on the pixels it would cover
        // in the target.
        p.setTransform(painter.transform());
        TGIS_Renderer r(p, _renderer.Viewer(), _renderer.Extent(),
                        QSize(_renderer.Width(), _renderer.Height()), _renderer.PPI());
        for (size_t i = 0; i < n; ++i)
            r.DrawShape(*_shapes[i], _style, nullptr);
    }
    // Premultiplied to match the target's format; with alpha 255 the channels are unchanged.
    const quint32 colour = qPremultiply(tools.Pen.color().rgba());
    const int width = target.width();
    for (int y = 0; y < target.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        quint32* row = nullptr;
        for (int x = 0; x < width;) {
            // Most of a mask is empty: skip it eight pixels at a time.
            if (x + 8 <= width) {
                quint64 eight;
                // memcpy reads the eight mask bytes without needing an aligned 64-bit load.
                std::memcpy(&eight, m + x, sizeof eight);
                if (eight == 0) {
                    x += 8;
                    continue;
                }
            }
            // A nonzero block, or a tail shorter than eight pixels, is walked byte by byte.
            const int end = std::min(width, x + 8);
            for (; x < end; ++x)
                if (m[x]) {
                    // The target row is fetched only for rows that hold a covered pixel.
                    if (!row)
                        row = reinterpret_cast<quint32*>(target.scanLine(y));
                    row[x] = colour;
                }
        }
    }
    // Leaves the painter's pen and brush as the area's, as the caller expects after the run.
    painter.setPen(tools.Pen);
    painter.setBrush(tools.Brush);
    return n;
}

} // namespace gis::detail
