#include "platform/process_tree.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace venquil::platform {
namespace {

using ChildMap = std::multimap<ProcessId, ProcessId>;

// Walks the parent -> child map breadth first, so that parents come before their children.
std::vector<ProcessId> walk(const ChildMap& children, ProcessId root,
                            const std::function<bool(ProcessId parent, ProcessId child)>& is_child)
{
    std::vector<ProcessId> result;
    std::deque<ProcessId> pending{root};
    while (!pending.empty()) {
        const ProcessId parent = pending.front();
        pending.pop_front();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // A cycle cannot happen in a real tree, but a snapshot is no guarantee of one.
            if (it->second == root || std::find(result.begin(), result.end(), it->second) != result.end())
                continue;
            if (!is_child(parent, it->second))
                continue;
            result.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return result;
}

#ifdef _WIN32
// Creation time of a process, or 0 when it cannot be read.
ULONGLONG creation_time(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    ULONGLONG result = 0;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user))
        result = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(process);
    return result;
}
#endif

}  // namespace

#ifdef _WIN32

ProcessId current_process_id()
{
    return GetCurrentProcessId();
}

std::vector<ProcessId> descendant_processes(ProcessId pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    ChildMap children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != entry.th32ParentProcessID)
            children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
    }
    CloseHandle(snapshot);

    // Windows keeps a process's parent id after the parent has ended, and ids are reused: a
    // process older than its recorded parent belongs to an earlier owner of that id.
    return walk(children, pid, [](ProcessId parent, ProcessId child) {
        const ULONGLONG parent_created = creation_time(static_cast<DWORD>(parent));
        const ULONGLONG child_created = creation_time(static_cast<DWORD>(child));
        return parent_created == 0 || child_created == 0 || child_created >= parent_created;
    });
}

bool terminate_process(ProcessId pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;
    const bool ended = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ended;
}

void terminate_self()
{
    TerminateProcess(GetCurrentProcess(), 0);
}

#else

ProcessId current_process_id()
{
    return getpid();
}

std::vector<ProcessId> descendant_processes(ProcessId pid)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return {};
    ChildMap children;
    while (const dirent* item = readdir(proc)) {
        char* end = nullptr;
        const long child = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0')
            continue;
        std::ifstream stat(std::string("/proc/") + item->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // ended while we were looking
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses itself.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2)
            children.emplace(parent, child);
    }
    closedir(proc);
    // The kernel re-parents the children of an ended process, so the recorded parent is real.
    return walk(children, pid, [](ProcessId, ProcessId) { return true; });
}

bool terminate_process(ProcessId pid)
{
    // kill() with 0 or a negative id would signal whole process groups.
    return pid > 0 && kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

void terminate_self()
{
    kill(getpid(), SIGTERM);
}

#endif

}  // namespace venquil::platform
