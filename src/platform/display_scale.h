#pragma once

#include <functional>
#include <optional>

namespace venquil::platform {

// The display scale rounded to two decimals, halves to the even digit (1.125 -> 1.12).
double round_scale(double ratio);

// What the DPI start-up step needs of the system, injectable so that the order of the
// calls and the fallback can be tested without a real display.
struct DpiFunctions {
    // Physical horizontal resolution (DESKTOPHORZRES) of the screen.
    std::function<int()> desktop_horz_res;
    // Width of the primary display as the process sees it (GetSystemMetrics(SM_CXSCREEN)).
    std::function<int()> screen_width;
    // SetProcessDpiAwareness(value) from shcore; nullopt when shcore or the function is missing,
    // otherwise the HRESULT it returned.
    std::function<std::optional<long>(int)> set_process_dpi_awareness;
    // SetProcessDPIAware from user32.
    std::function<void()> set_process_dpi_aware;
};

// Reads the ratio while the process is still DPI-unaware, then declares per-monitor awareness,
// falling back to SetProcessDPIAware only when shcore's function cannot be called at all.
double compute_scale_and_declare_dpi(const DpiFunctions& fns);

#ifdef _WIN32
// The real Win32 functions.
DpiFunctions system_dpi_functions();
#endif

// The start-up step: on Windows the measured scale (and the process becomes DPI-aware),
// elsewhere exactly 1.0 with no DPI call.
double startup_scale(bool is_windows);

}  // namespace venquil::platform
