#pragma once

#include <QByteArray>

#include <string_view>

namespace venquil::gui {

// The decoded bytes of one line of standard Base64; empty when the text is not valid Base64.
QByteArray decode_icon(std::string_view base64);

}  // namespace venquil::gui
