#include "cli/interrupt.h"

#include "cli/command_line.h"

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
[[noreturn]] void end_with(int status, const char* word)
{
    {
        std::lock_guard lock(action_lock);
        if (action)
            action();
        if (word != nullptr) {
            // The progress line, if any, gives way to the word.
            const std::string text = (isatty(STDERR_FILENO) ? std::string("\r\033[K") : std::string()) + word + "\n";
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
    end_with(kFailed, nullptr);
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
        end_with(128 + signal, "已中断");
    }).detach();
}

}  // namespace venquil::cli
