/*
 * Picks the platform's Base64 icon text, decodes it on the calling thread, then builds and applies
 * the icon in one closure given to the UI seam.
 */
#include "gui/window_icon.h"

#include "gui/icon_decode.h"
#include "gui/icon_images.h"
#include "core/ui_seam.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace venquil::gui {

void set_icon(core::UiSeam& ui, QWidget& root, bool is_windows)
{
    set_icon_from(ui, root, is_windows, is_windows ? gui::window_icon_base64() : gui::icon_photo_base64());
}

void set_icon_from(core::UiSeam& ui, QWidget& root, bool is_windows, std::string_view base64)
{
    // The closure below captures this buffer by reference, so it must stay alive until the closure
    // has run.
    const QByteArray bytes = gui::decode_icon(base64);
    if (bytes.isEmpty())
        return;
    // Images and icons are GUI objects: made and set on the UI thread, straight from memory.
    ui.run([&] {
        QImage image;
        // The format hint follows is_windows, so callers pass matching data.
        if (!image.loadFromData(bytes, is_windows ? "ICO" : "PNG"))
            return;
        const QIcon icon(QPixmap::fromImage(image));
        if (is_windows)
            root.setWindowIcon(icon);
        else
            QApplication::setWindowIcon(icon);
    });
}

}  // namespace venquil::gui
