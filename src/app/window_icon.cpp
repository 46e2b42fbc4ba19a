#include "app/window_icon.h"

#include "app/icon_data.h"
#include "app/ui_seam.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace venquil::app {

void set_icon(UiSeam& ui, QWidget& root, bool is_windows)
{
    set_icon_from(ui, root, is_windows, is_windows ? window_icon_base64() : icon_photo_base64());
}

void set_icon_from(UiSeam& ui, QWidget& root, bool is_windows, std::string_view base64)
{
    const QByteArray bytes = decode_icon(base64);
    if (bytes.isEmpty())
        return;
    // Images and icons are GUI objects: made and set on the UI thread, straight from memory.
    ui.run([&] {
        QImage image;
        if (!image.loadFromData(bytes, is_windows ? "ICO" : "PNG"))
            return;
        const QIcon icon(QPixmap::fromImage(image));
        if (is_windows)
            root.setWindowIcon(icon);
        else
            QApplication::setWindowIcon(icon);
    });
}

}  // namespace venquil::app
