#include "downloads/format_bytes.h"

#include <array>

namespace venquil::downloads {

QString format_bytes(std::uint64_t size)
{
    static const std::array<QString, 5> units = {QStringLiteral("字节"), QStringLiteral("KB"), QStringLiteral("MB"),
                                                 QStringLiteral("GB"), QStringLiteral("TB")};
    // QString::number is locale-independent: the decimal point is always ".". The unit is
    // chosen before rounding, so 1048575 bytes read "1024.0 KB". One decimal always gives at
    // least three characters, the field's minimum width.
    double value = static_cast<double>(size);
    for (const QString& unit : units) {
        if (value < 1024.0)
            return QString::number(value, 'f', 1) + QLatin1Char(' ') + unit;
        value /= 1024.0;
    }
    return QString::number(value, 'f', 1) + QStringLiteral(" PB");
}

}  // namespace venquil::downloads
