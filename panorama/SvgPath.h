#pragma once

// Path data in the SVG path text form ("M 10 10 L 20 0 A 5 5 0 0 1 30 10 Z")
// turned into a QPainterPath, and fitting a path into a rectangle.

#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace pano {

/// Parses SVG path text: M L H V C S Q T A Z in absolute and relative forms, with
/// implicit repeats. Raises core::EConvertError "Invalid path data" on bad text.
QPainterPath ParseSvgPath(const QString& data);

/// The path scaled by one factor for both axes to the largest size that fits the
/// rectangle, and centred in it.
QPainterPath FitToRect(const QPainterPath& path, const QRectF& rect);

} // namespace pano
