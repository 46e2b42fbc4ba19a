/*
 * Pins the scaled margins, progress bar length and font sizes to exact pixel values at five
 * display scales.
 */
#include "gui/layout_metrics.h"

#include <gtest/gtest.h>

namespace venquil::gui {
namespace {

TEST(LayoutMetricsTest, MarginsBarAndFontFactorAtUsualScales)
{
    // Margins are cut down and the bar is rounded: at 1.5 a margin of 15 gives 22.5 and becomes
    // 22, while a bar of 125 gives 187.5 and becomes 188. The font factor is the scale times 4/3.
    const struct {
        double scale;
        int m5, m10, m15, m20, m40, bar;
        double points_to_pixels;
    } rows[] = {
        {1.0, 5, 10, 15, 20, 40, 125, 4.0 / 3.0},  {1.25, 6, 12, 18, 25, 50, 156, 5.0 / 3.0},
        {1.5, 7, 15, 22, 30, 60, 188, 2.0},        {1.75, 8, 17, 26, 35, 70, 219, 7.0 / 3.0},
        {2.0, 10, 20, 30, 40, 80, 250, 8.0 / 3.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scale);
        EXPECT_EQ(scaled_margin(5, r.scale), r.m5);
        EXPECT_EQ(scaled_margin(10, r.scale), r.m10);
        EXPECT_EQ(scaled_margin(15, r.scale), r.m15);
        EXPECT_EQ(scaled_margin(20, r.scale), r.m20);
        EXPECT_EQ(scaled_margin(40, r.scale), r.m40);
        EXPECT_EQ(progress_bar_length(r.scale), r.bar);
        EXPECT_DOUBLE_EQ(points_to_pixels(r.scale), r.points_to_pixels);
    }
    // 16 points times 4/3 is 21.33, so 21 pixels.
    EXPECT_EQ(font_pixel_size(16, 1.0), 21);
    EXPECT_EQ(font_pixel_size(16, 1.5), 32);
}

}  // namespace
}  // namespace venquil::gui
