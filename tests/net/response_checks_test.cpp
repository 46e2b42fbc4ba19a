/*
 * Table-driven checks that the parsers of response header values accept only exact, complete forms
 * and give an empty optional or false for everything else.
 */
#include "net/response_checks.h"

#include <gtest/gtest.h>

namespace venquil::net {
namespace {

TEST(ResponseChecksTest, ReadsDecimalNumbers)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The largest 64-bit value is refused although it would fit, while the largest nineteen-digit
    // number is accepted: the bound is on length, so no accepted text can overflow.
    const Case cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"18446744073709551615", std::nullopt},  // twenty digits
        {"9999999999999999999", 9999999999999999999ull},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"+3", std::nullopt},
        {"3 ", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text), c.value);
    }
}

TEST(ResponseChecksTest, ReadsContentRangeAndStrongTags)
{
    struct RangeCase {
        const char* value;
        bool valid;
        std::uint64_t first, last, total;
    };
    // The last position is inclusive, so it must stay below the total: 999 of 1000 passes, 1000 of
    // 1000 does not. Rejected rows carry zeros that are never compared.
    const RangeCase range_cases[] = {
        {"bytes 100-999/1000", true, 100, 999, 1000},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 100-999/*", false, 0, 0, 0},
        {"bytes */1000", false, 0, 0, 0},
        {"bytes 100-1000/1000", false, 0, 0, 0},
        {"bytes 500-100/1000", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 1-2/3/4", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const RangeCase& c : range_cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> range = parse_content_range(c.value);
        // A mismatch here ends the whole test, including the tag checks below.
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->first, c.first);
            EXPECT_EQ(range->last, c.last);
            EXPECT_EQ(range->total, c.total);
        }
    }

    // The quotes are part of the tag, and a W/ prefix marks it weak.
    EXPECT_TRUE(is_strong_etag("\"abc\""));
    EXPECT_FALSE(is_strong_etag("W/\"abc\""));
    EXPECT_FALSE(is_strong_etag("abc"));
    EXPECT_FALSE(is_strong_etag(""));
}

}  // namespace
}  // namespace venquil::net
