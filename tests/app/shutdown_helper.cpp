// Starts a child and a grandchild, prints their ids ("child grandchild"), then runs the main
// window's close handler, which has to end all three processes. Exit code 3: the handler returned.
#include "app/shutdown.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Waits to be ended; gives up after two minutes so that a failed test leaves nothing running.
[[noreturn]] void wait_to_be_ended()
{
    for (int second = 0; second < 120; ++second)
        sleep(1);
    _exit(0);
}

}  // namespace

int main()
{
    int ids[2];
    if (pipe(ids) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0)
            wait_to_be_ended();
        if (write(ids[1], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild))
            _exit(2);
        wait_to_be_ended();
    }
    pid_t grandchild = -1;
    if (read(ids[0], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild) || grandchild <= 0)
        return 2;
    std::printf("%d %d\n", static_cast<int>(child), static_cast<int>(grandchild));
    std::fflush(stdout);

    venquil::app::on_closing();
    return 3;
}
