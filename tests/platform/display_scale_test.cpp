/*
 * Checks how the display scale is computed at start-up and in which order the system is asked for
 * it. The computing step takes its system calls as a set of functions, so the tests can pass in
 * fakes, or wrappers around the real ones, that write each call to a list. The list is then
 * compared whole, which catches a wrong order as well as an extra or absent call. Order matters
 * because declaring DPI awareness can change the widths that Windows reports afterwards.
 */
#include "platform/display_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace venquil::platform {
namespace {

TEST(DisplayScaleTest, RoundsToTwoDecimalsHalvesToEven)
{
    // 1.125 and 1.375 are exact in binary, so they are true ties: 112.5 goes down to the even 112
    // and 137.5 up to the even 138. 2560 / 1536 is 1.666..., which gives 1.67.
    const struct {
        double ratio;
        double scale;
    } cases[] = {
        {1.0, 1.0}, {1.125, 1.12}, {1.375, 1.38}, {1.4997, 1.5}, {1.25, 1.25}, {1.5, 1.5}, {2560.0 / 1536.0, 1.67},
        {1.115, 1.11},  // the double nearest to 1.115 lies just below the half
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_DOUBLE_EQ(round_scale(c.ratio), c.scale);
    }
}

// Records the order in which the start-up step calls the system.
struct FakeSystem {
    std::vector<std::string> calls;
    // With the logical width below, the ratio is 2880 / 1920 = 1.5, the scale expected in each
    // case.
    int physical = 2880;
    int logical = 1920;
    enum class Shcore { missing, ok, error } shcore = Shcore::ok;

    // The members are filled by position: physical width, logical width, awareness call, fallback.
    // The lambdas hold this, so the fake must outlive the returned set.
    DpiFunctions functions()
    {
        return DpiFunctions{
            [this] {
                calls.push_back("GetDeviceCaps");
                return physical;
            },
            [this] {
                calls.push_back("GetSystemMetrics");
                return logical;
            },
            [this](int value) -> std::optional<long> {
                // An empty result stands for an absent function and is returned before anything is
                // recorded. An error code is a result like any other, so it must not lead to the
                // fallback.
                if (shcore == Shcore::missing)
                    return std::nullopt;
                calls.push_back("SetProcessDpiAwareness(" + std::to_string(value) + ")");
                return shcore == Shcore::ok ? 0L : static_cast<long>(0x80070005L);  // E_ACCESSDENIED
            },
            [this] { calls.push_back("SetProcessDPIAware"); },
        };
    }
};

TEST(DisplayScaleTest, ReadsTheRatioBeforeDeclaringAwarenessAndFallsBackOnlyWithoutShcore)
{
    using Calls = std::vector<std::string>;
    const struct {
        const char* name;
        FakeSystem::Shcore shcore;
        Calls calls;
    } cases[] = {
        {"shcore present", FakeSystem::Shcore::ok,
         Calls{"GetDeviceCaps", "GetSystemMetrics", "SetProcessDpiAwareness(2)"}},
        {"shcore answers an error", FakeSystem::Shcore::error,
         Calls{"GetDeviceCaps", "GetSystemMetrics", "SetProcessDpiAwareness(2)"}},
        {"shcore missing", FakeSystem::Shcore::missing,
         Calls{"GetDeviceCaps", "GetSystemMetrics", "SetProcessDPIAware"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case keeps the calls of the previous one out of the list.
        FakeSystem system;
        system.shcore = c.shcore;
        EXPECT_DOUBLE_EQ(compute_scale_and_declare_dpi(system.functions()), 1.5);
        EXPECT_EQ(system.calls, c.calls);
    }
}

#ifndef _WIN32
TEST(DisplayScaleTest, ScaleIsExactlyOneElsewhere)
{
    EXPECT_EQ(startup_scale(false), 1.0);
}
#else
// The real functions, each wrapped to record its call: the ratio is read before the process
// becomes DPI-aware, and with shcore present (Windows 8.1 and later) there is no fallback.
TEST(DisplayScaleTest, RealFunctionsReadTheRatioBeforeDeclaringAwareness)
{
    const DpiFunctions real = system_dpi_functions();
    std::vector<std::string> calls;
    int physical = 0;
    int logical = 0;
    std::optional<long> awareness_result;
    const DpiFunctions recorded{
        [&] {
            calls.push_back("GetDeviceCaps");
            // Keeps the measured value while passing it on, so the expected ratio can be worked
            // out from the same reading.
            return physical = real.desktop_horz_res();
        },
        [&] {
            calls.push_back("GetSystemMetrics");
            return logical = real.screen_width();
        },
        [&](int value) {
            calls.push_back("SetProcessDpiAwareness(" + std::to_string(value) + ")");
            return awareness_result = real.set_process_dpi_awareness(value);
        },
        [&] {
            calls.push_back("SetProcessDPIAware");
            real.set_process_dpi_aware();
        },
    };
    const double scale = compute_scale_and_declare_dpi(recorded);
    EXPECT_EQ(calls, (std::vector<std::string>{"GetDeviceCaps", "GetSystemMetrics", "SetProcessDpiAwareness(2)"}));
    // Both widths must be positive before the division below means anything.
    ASSERT_GT(physical, 0);
    ASSERT_GT(logical, 0);
    EXPECT_DOUBLE_EQ(scale, round_scale(static_cast<double>(physical) / logical));
    EXPECT_TRUE(awareness_result.has_value());

    // The start-up entry point measures the same way (awareness is set by now, and a second
    // declaration only answers an error code).
    const double again = startup_scale(true);
    EXPECT_GE(again, 1.0);
    // Rounding a scale that is already rounded must leave it as it is. The value is not compared
    // with the first one, since awareness may have changed the widths.
    EXPECT_DOUBLE_EQ(again, round_scale(again));
}
#endif

}  // namespace
}  // namespace venquil::platform
