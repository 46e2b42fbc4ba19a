#include "app/shutdown.h"

#include "downloads/downloader.h"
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

void on_closing_after_saving(downloads::Downloader& downloader)
{
    downloader.flush_state();
    on_closing();
}

}  // namespace venquil::app
