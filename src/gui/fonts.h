#pragma once

#include <QFont>

namespace venquil::gui {

// "微软雅黑" at the given point size, in pixels by the program's points-to-pixels factor,
// with a CJK face of the same role where the Windows font is missing.
QFont yahei_font(double points, double scale);

// Sets the toolkit's points-to-pixels factor: the application font in pixels by scale.
void apply_points_to_pixels(double scale);

}  // namespace venquil::gui
