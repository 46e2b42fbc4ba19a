#pragma once

namespace venquil::gui {

// A base size in pixels multiplied by the display scale, truncated toward zero (15 at 1.5 -> 22).
int scaled_margin(int base, double scale);

// The progress bar's length, 125 x scale rounded to the nearest pixel with halves upward.
int progress_bar_length(double scale);

// Pixels per point: 96 x scale pixels per inch.
double points_to_pixels(double scale);

// A font size in points turned into whole pixels at the given scale.
int font_pixel_size(double points, double scale);

}  // namespace venquil::gui
