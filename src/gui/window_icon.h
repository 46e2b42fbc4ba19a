#pragma once

#include <string_view>

class QWidget;

namespace venquil::core {
class UiSeam;
}

namespace venquil::gui {

// set_icon, run on a worker: decodes the icon there and hands the image to the UI thread. On
// Windows the ICO becomes the icon of root alone; elsewhere the PNG becomes the default icon of
// every top-level window. Any failure leaves the default icon, silently.
void set_icon(core::UiSeam& ui, QWidget& root, bool is_windows);

// The same from the given Base64 text.
void set_icon_from(core::UiSeam& ui, QWidget& root, bool is_windows, std::string_view base64);

}  // namespace venquil::gui
