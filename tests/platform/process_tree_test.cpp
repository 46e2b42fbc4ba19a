#include "platform/process_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#endif

namespace venquil::platform {
namespace {

using namespace std::chrono_literals;

// Starts process_tree_helper (built next to this test) with a chain of `depth` descendants.
ProcessId spawn_helper(int depth)
{
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"process_tree_helper.exe";
    std::wstring command = L"\"" + path + L"\" " + std::to_wstring(depth);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 0;
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + "process_tree_helper";
    std::string arg = std::to_string(depth);
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return 0;
    return child;
#endif
}

// Something that watches one process end: a handle on Windows; on Linux the process is (or
// becomes, as an orphan) our child, so waitpid sees how it ended.
class Watch {
public:
    explicit Watch(ProcessId pid) : pid_(pid)
    {
#ifdef _WIN32
        handle_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                              static_cast<DWORD>(pid));
#endif
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch()
    {
        // Leave nothing behind when the test failed before the process was ended.
#ifdef _WIN32
        if (handle_ != nullptr) {
            TerminateProcess(handle_, 9);
            CloseHandle(handle_);
        }
#else
        if (!reaped_) {
            kill(static_cast<pid_t>(pid_), SIGKILL);
            waitpid(static_cast<pid_t>(pid_), nullptr, 0);
        }
#endif
    }

    // True when the process ended through a termination request within the time-out.
    bool ended_by_termination()
    {
#ifdef _WIN32
        if (handle_ == nullptr || WaitForSingleObject(handle_, 10000) != WAIT_OBJECT_0)
            return false;
        DWORD code = 0;
        const bool terminated = GetExitCodeProcess(handle_, &code) && code == 1;
        CloseHandle(handle_);
        handle_ = nullptr;
        return terminated;
#else
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t result = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
            if (result == static_cast<pid_t>(pid_)) {
                reaped_ = true;
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
            }
            if (result < 0)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
#endif
    }

private:
    ProcessId pid_;
#ifdef _WIN32
    HANDLE handle_ = nullptr;
#else
    bool reaped_ = false;
#endif
};

std::vector<ProcessId> wait_for_descendants(ProcessId pid, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<ProcessId> found = descendant_processes(pid);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        found = descendant_processes(pid);
    }
    return found;
}

TEST(ProcessTreeTest, ListsAChildAndItsGrandchildAndEndsBoth)
{
#ifndef _WIN32
    // The grandchild, orphaned when its parent ends, is re-parented to us and can be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
    const ProcessId self = current_process_id();
    const ProcessId child = spawn_helper(1);
    ASSERT_NE(child, 0);
    Watch child_watch(child);

    const std::vector<ProcessId> tree = wait_for_descendants(self, 2);
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0], child);  // parents come before their children
    const ProcessId grandchild = tree[1];
    Watch grandchild_watch(grandchild);
    EXPECT_EQ(descendant_processes(child), std::vector<ProcessId>{grandchild});
    EXPECT_TRUE(descendant_processes(grandchild).empty());

    for (const ProcessId pid : tree)
        EXPECT_TRUE(terminate_process(pid)) << pid;
    EXPECT_TRUE(child_watch.ended_by_termination());
    EXPECT_TRUE(grandchild_watch.ended_by_termination());

    // Both are gone from the list.
    EXPECT_TRUE(descendant_processes(self).empty());
#ifndef _WIN32
    // A request for an ended (and reaped) process fails. Wine answers success here, so the
    // check is not made on Windows builds.
    EXPECT_FALSE(terminate_process(child));
#endif
}

}  // namespace
}  // namespace venquil::platform
