#pragma once

#include <cstdint>
#include <vector>

namespace venquil::platform {

using ProcessId = std::int64_t;

ProcessId current_process_id();

// The children of pid, their children and so on, parents before their children, as one list
// taken at this moment (Linux: /proc; Windows: a Toolhelp snapshot). Empty when they cannot be
// listed.
std::vector<ProcessId> descendant_processes(ProcessId pid);

// Asks the system to end pid: SIGTERM on POSIX systems, TerminateProcess on Windows.
// False when the request fails (the process has ended, access is refused).
bool terminate_process(ProcessId pid);

// Ends the own process the same way; returns only when that fails.
void terminate_self();

}  // namespace venquil::platform
