/*
 * Pure arithmetic from the display scale to pixels, with rounding that differs by function.
 */
#include "gui/layout_metrics.h"

#include <cmath>

namespace venquil::gui {

int scaled_margin(int base, double scale)
{
    return static_cast<int>(base * scale);
}

int progress_bar_length(double scale)
{
    return static_cast<int>(std::floor(125.0 * scale + 0.5));
}

double points_to_pixels(double scale)
{
    return scale / 0.75;
}

int font_pixel_size(double points, double scale)
{
    // 16 points at scale 1.5: 16 x 2 = 32 pixels.
    return static_cast<int>(std::lround(points * points_to_pixels(scale)));
}

}  // namespace venquil::gui
