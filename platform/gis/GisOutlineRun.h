#pragma once

// Drawing a long run of outlines through an 8-bit mask. A shape drawn without
// smoothing, with an opaque solid pen and no brush, sets the pixels its
// outline covers to the pen's colour whatever lies under them, and which
// pixels those are hangs neither on the image's format nor on the shapes
// drawn before it (each drawing starts afresh). So the run drawn into a mask
// of one byte a pixel, and the mask's pixels then set in the pen's colour,
// gives the pixels of drawing the shapes into the image one after another;
// and the raster engine fills the short spans of such outlines (a city's
// parcels at a small scale) in a mask at well under half the time it takes
// in an image of 32-bit pixels.

#include <cstddef>
#include <span>

class TGIS_Renderer;
class TGIS_SectionStyle;
class TGIS_Shape;

namespace gis::detail {

/// Runs shorter than this are drawn one by one: the mask's pass over the
/// whole image costs about what a few thousand outlines gain.
inline constexpr size_t OutlineRunMinimum = 16384;

/// Draws the leading shapes of _shapes that can go through a mask (polygons,
/// not selected) with _style's area pen into _renderer's image, when there are
/// at least _minimum of them, their points need no conversion, and the
/// renderer's painter paints a 32-bit premultiplied image at full opacity,
/// over the whole of it, without smoothing, with a solid opaque pen and no
/// brush. Returns how many it drew: 0 when none, and the caller draws the rest
/// one by one. The painter's pen and brush are then the area's.
size_t DrawOutlineRun(TGIS_Renderer& _renderer, std::span<TGIS_Shape* const> _shapes,
                      const TGIS_SectionStyle& _style, size_t _minimum = OutlineRunMinimum);

} // namespace gis::detail
