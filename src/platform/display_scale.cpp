#include "platform/display_scale.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace venquil::platform {

double round_scale(double ratio)
{
    // printf rounds the exact binary value, ties to even, which is what decimal rounding of
    // the ratio means; multiplying by 100 first would add an error of its own.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return std::strtod(text, nullptr);
}

double compute_scale_and_declare_dpi(const DpiFunctions& fns)
{
    const int physical = fns.desktop_horz_res();
    const int logical = fns.screen_width();
    const double scale = logical > 0 ? round_scale(static_cast<double>(physical) / logical) : 1.0;

    // Only a missing shcore (before Windows 8.1) leads to the older call; an error code such
    // as "already set" is accepted as it is.
    if (!fns.set_process_dpi_awareness(2).has_value())
        fns.set_process_dpi_aware();
    return scale;
}

#ifdef _WIN32
namespace {

constexpr int kDesktopHorzRes = 118;

int read_desktop_horz_res()
{
    HDC dc = GetDC(nullptr);
    const int value = GetDeviceCaps(dc, kDesktopHorzRes);
    ReleaseDC(nullptr, dc);
    return value;
}

std::optional<long> call_set_process_dpi_awareness(int value)
{
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore == nullptr)
        return std::nullopt;
    using Fn = long(WINAPI*)(int);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (fn == nullptr) {
        FreeLibrary(shcore);
        return std::nullopt;
    }
    const long result = fn(value);
    FreeLibrary(shcore);
    return result;
}

}  // namespace

DpiFunctions system_dpi_functions()
{
    return DpiFunctions{
        read_desktop_horz_res,
        [] { return GetSystemMetrics(0); },
        call_set_process_dpi_awareness,
        [] { SetProcessDPIAware(); },
    };
}
#endif

double startup_scale(bool is_windows)
{
#ifdef _WIN32
    if (is_windows)
        return compute_scale_and_declare_dpi(system_dpi_functions());
#else
    (void)is_windows;
#endif
    return 1.0;
}

}  // namespace venquil::platform
