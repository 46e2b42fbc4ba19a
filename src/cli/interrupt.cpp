#include "cli/interrupt.h"

#include "cli/arguments.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace venquil::cli {

namespace {

std::mutex action_lock;
std::function<void()> action;  // under action_lock

// Runs the action once, whichever end comes first; a second end waits for it here.
[[noreturn]] void end_with(int status, bool tell)
{
    {
        std::lock_guard lock(action_lock);
        const bool downloading = static_cast<bool>(action);
        if (action)
            action();
        if (tell) {
            // The progress line, if any, gives way to the words; a download says how to go on.
            const char* word = downloading ? "已中断，再次运行同一命令即可继续下载\n" : "已中断\n";
            const std::string text = (isatty(STDERR_FILENO) ? std::string("\r\033[K") : std::string()) + word;
            const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
            (void)ignored;
        }
        _exit(status);
    }
}

}  // namespace

void before_interrupted_exit(std::function<void()> call)
{
    std::lock_guard lock(action_lock);
    action = std::move(call);
}

void output_lost()
{
    end_with(kFailed, false);
}

void catch_interrupt()
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        int signal = 0;
        while (sigwait(&stops, &signal) != 0) {
        }
        end_with(128 + signal, true);
    }).detach();
}

}  // namespace venquil::cli
