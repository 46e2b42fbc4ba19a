#include "platform/display_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::platform {
namespace {

TEST(DisplayScaleTest, RoundsToTwoDecimalsHalvesToEven)
{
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
    int physical = 2880;
    int logical = 1920;
    enum class Shcore { missing, ok, error } shcore = Shcore::ok;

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
#endif

}  // namespace
}  // namespace venquil::platform
