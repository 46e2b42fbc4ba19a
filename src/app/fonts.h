#pragma once

#include <QFont>

namespace venquil::app {

// "微软雅黑" at the given point size, in pixels by the program's points-to-pixels factor,
// with a CJK face of the same role where the Windows font is missing.
QFont yahei_font(double points, double scale);

}  // namespace venquil::app
