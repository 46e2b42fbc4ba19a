#pragma once

#include <cstdint>

namespace venquil::platform {

// Windows: keeps the system from sleeping while on, through SetThreadExecutionState. The
// request belongs to the calling thread, so only the UI thread (which lives as long as the
// program) calls it. Elsewhere it does nothing: the desktop's D-Bus services do this there.
void keep_system_awake(bool on);

// Windows: a batch's progress on a window's taskbar button, through ITaskbarList3. window is
// the window's HWND. Elsewhere it does nothing. Used on the UI thread only.
class TaskbarProgress {
public:
    explicit TaskbarProgress(std::uintptr_t window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // done of total (total > 0); the button shows the share as a bar.
    void show(std::uint64_t done, std::uint64_t total);
    // No bar on the button again.
    void clear();

private:
    // Read on Windows only.
    [[maybe_unused]] std::uintptr_t window_;
    [[maybe_unused]] void* list_ = nullptr;  // the ITaskbarList3, when the shell gave one
};

}  // namespace venquil::platform
