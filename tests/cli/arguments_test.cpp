/*
 * Runs read_rate over a table of texts and compares the bytes per second it returns, or the
 * absence of a value where the text is refused.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

namespace venquil::cli {
namespace {

TEST(RateOptionTest, ReadsRatesAsCurlAndAria2cDo)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> rate;
    };
    // Units are powers of 1024 in either letter case, so 1.5M is 1.5 * 1048576 = 1572864, written
    // as 3 * 512 * 1024. A fraction needs a unit: 1.5 alone is refused.
    const Case cases[] = {
        {"500K", 500 * 1024},
        {"500k", 500 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"2m", 2 * 1024 * 1024},
        {"1G", std::int64_t{1} << 30},
        {"1.5M", 3 * 512 * 1024},
        {"65536", 65536},
        {"0", 0},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"fast", std::nullopt},
        {"-1M", std::nullopt},
        {"1.5", std::nullopt},
        {"2 M", std::nullopt},
        {"2MB", std::nullopt},
        {"1e3K", std::nullopt},
        {"1.2.3M", std::nullopt},
        {"２M", std::nullopt},
        {"99999999999G", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_rate(QString::fromUtf8(c.text)), c.rate);
    }
}

}  // namespace
}  // namespace venquil::cli
