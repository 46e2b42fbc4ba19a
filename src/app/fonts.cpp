/*
 * Builds a font sized in pixels, its families chosen by what the font database lists as installed.
 */
#include "app/fonts.h"

#include "app/layout_metrics.h"

#include <QFontDatabase>
#include <QStringList>

namespace venquil::app {

QFont yahei_font(double points, double scale)
{
    QFont font(QStringLiteral("微软雅黑"));
    if (!QFontDatabase::families().contains(font.family())) {
        // Replaces the whole family list; Qt tries these names in order, ending at the generic
        // sans-serif.
        font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                          QStringLiteral("Noto Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
                          QStringLiteral("sans-serif")});
    }
    font.setPixelSize(font_pixel_size(points, scale));
    return font;
}

}  // namespace venquil::app
