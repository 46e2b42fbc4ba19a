/*
 * Keeps the system awake and draws a progress bar on a taskbar button under Windows; the other
 * branch supplies empty bodies, so callers need no platform checks. The constructor obtains the
 * shell's taskbar object once, and show and clear do nothing when that failed.
 */
#include "platform/desktop_progress.h"

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>
#endif

namespace venquil::platform {

#ifdef _WIN32

void keep_system_awake(bool on)
{
    // ES_CONTINUOUS keeps the state until the next call; without ES_SYSTEM_REQUIRED it ends it.
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

namespace {

ITaskbarList3* taskbar(void* list)
{
    return static_cast<ITaskbarList3*>(list);
}

}  // namespace

TaskbarProgress::TaskbarProgress(std::uintptr_t window) : window_(window)
{
    // The UI thread's COM apartment is Qt's; a shell without a taskbar gives nothing.
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&list)))) {
        // HrInit has to succeed before the object's other methods are used. On failure the
        // reference is released at once and list_ stays null.
        if (SUCCEEDED(list->HrInit()))
            list_ = list;
        else
            list->Release();
    }
}

TaskbarProgress::~TaskbarProgress()
{
    // Gives back the one reference the constructor kept.
    if (list_ != nullptr)
        taskbar(list_)->Release();
}

void TaskbarProgress::show(std::uint64_t done, std::uint64_t total)
{
    if (list_ == nullptr || total == 0)
        return;
    const HWND hwnd = reinterpret_cast<HWND>(window_);
    taskbar(list_)->SetProgressState(hwnd, TBPF_NORMAL);
    // Capped so that a count running past the total, say 120 of 100, shows a full bar.
    taskbar(list_)->SetProgressValue(hwnd, done < total ? done : total, total);
}

void TaskbarProgress::clear()
{
    if (list_ != nullptr)
        taskbar(list_)->SetProgressState(reinterpret_cast<HWND>(window_), TBPF_NOPROGRESS);
}

#else

void keep_system_awake(bool) {}

TaskbarProgress::TaskbarProgress(std::uintptr_t window) : window_(window) {}
TaskbarProgress::~TaskbarProgress() = default;
void TaskbarProgress::show(std::uint64_t, std::uint64_t) {}
void TaskbarProgress::clear() {}

#endif

}  // namespace venquil::platform
