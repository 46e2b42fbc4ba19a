#include "gui/icon_decode.h"

namespace venquil::gui {

QByteArray decode_icon(std::string_view base64)
{
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(base64.data(), static_cast<qsizetype>(base64.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return {};
    // Detach from the raw text, which fromRawData does not copy.
    return QByteArray(result.decoded.constData(), result.decoded.size());
}

}  // namespace venquil::gui
