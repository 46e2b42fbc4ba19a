/*
 * Compares format_bytes with fixed texts at the borders between units, then repeats one size under
 * a German default locale.
 */
#include "downloads/format_bytes.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdint>

namespace venquil::downloads {
namespace {

TEST(FormatBytesTest, PicksTheUnitBeforeRounding)
{
    struct Case {
        std::uint64_t size;
        const char* text;
    };
    const std::uint64_t k = 1024;
    // 1048575 is one byte short of a megabyte: the unit is already KB when 1023.999 rounds up to
    // 1024.0. PB is the last unit, so 1024 PB does not move on to a larger one.
    const Case cases[] = {
        {0, "0.0 字节"},
        {1, "1.0 字节"},
        {1023, "1023.0 字节"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {k * k, "1.0 MB"},
        {2 * k * k, "2.0 MB"},
        {k * k * k, "1.0 GB"},
        {k * k * k * k, "1.0 TB"},
        {k * k * k * k * k, "1.0 PB"},
        {k * k * k * k * k * k, "1024.0 PB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(format_bytes(c.size), QString::fromUtf8(c.text));
    }
}

TEST(FormatBytesTest, IgnoresTheUserLocale)
{
    // A user locale with a decimal comma must not turn "1.5 KB" into "1,5 KB".
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(format_bytes(1536), QStringLiteral("1.5 KB"));
    // The default locale belongs to the whole process and would otherwise stay German for later
    // tests. EXPECT_EQ does not return on failure, so this line is reached either way.
    QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace venquil::downloads
