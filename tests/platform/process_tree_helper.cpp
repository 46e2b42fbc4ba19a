// A process that starts a chain of `depth` descendants (each a copy of itself), then waits to
// be ended. It gives up after two minutes, so that a failed test leaves nothing running.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
#endif

namespace {

bool spawn_self(int depth)
{
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return false;
    std::wstring command = L"\"" + std::wstring(path) + L"\" " + std::to_wstring(depth);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
#else
    std::string arg = std::to_string(depth);
    char name[] = "process_tree_helper";
    char* argv[] = {name, arg.data(), nullptr};
    pid_t child = 0;
    return posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const int depth = argc > 1 ? std::atoi(argv[1]) : 0;
    if (depth > 0 && !spawn_self(depth - 1))
        return 2;
    for (int second = 0; second < 120; ++second) {
#ifdef _WIN32
        Sleep(1000);
#else
        sleep(1);
#endif
    }
    return 0;
}
