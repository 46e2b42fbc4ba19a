/*
 * Both functions set fonts in pixels through font_pixel_size, so text follows the scale passed in.
 */
#include "gui/fonts.h"

#include "gui/layout_metrics.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

namespace venquil::gui {

QFont yahei_font(double points, double scale)
{
    QFont font(QStringLiteral("微软雅黑"));
    // The list replaces the single name, and Qt tries its families in order.
    if (!QFontDatabase::families().contains(font.family())) {
        font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                          QStringLiteral("Noto Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
                          QStringLiteral("sans-serif")});
    }
    font.setPixelSize(gui::font_pixel_size(points, scale));
    return font;
}

void apply_points_to_pixels(double scale)
{
    QFont font = QApplication::font();
    // A font already sized in pixels reports -1 points, so 9 stands in: at scale 1.5 that gives 18
    // pixels.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    font.setPixelSize(gui::font_pixel_size(points, scale));
    QApplication::setFont(font);
}

}  // namespace venquil::gui
