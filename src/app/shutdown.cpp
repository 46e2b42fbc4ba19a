#include "app/shutdown.h"

#include "platform/process_tree.h"

namespace venquil::app {

void on_closing()
{
    const platform::ProcessId self = platform::current_process_id();
    // One list taken now; a process that has ended meanwhile just fails its request.
    for (const platform::ProcessId pid : platform::descendant_processes(self))
        platform::terminate_process(pid);
    platform::terminate_self();
}

}  // namespace venquil::app
