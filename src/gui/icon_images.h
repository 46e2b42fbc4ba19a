#pragma once

#include <string_view>

namespace venquil::gui {

// The program's two icon images, each one line of standard Base64 (icon_images.cpp is written by
// resources/make_icons.py). The window icon is an ICO (one 48 x 48, 32-bit image with its mask)
// for Windows; the icon photo a 223 x 223 RGBA PNG for every other system.
std::string_view window_icon_base64();
std::string_view icon_photo_base64();

}  // namespace venquil::gui
