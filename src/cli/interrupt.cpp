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

}  // namespace

void before_interrupted_exit(std::function<void()> call)
{
    std::lock_guard lock(action_lock);
    action = std::move(call);
}

void catch_interrupt()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt] {
        int signal = 0;
        while (sigwait(&interrupt, &signal) != 0) {
        }
        bool downloading = false;
        {
            std::lock_guard lock(action_lock);
            downloading = static_cast<bool>(action);
            if (action)
                action();
        }
        // The progress line, if any, gives way to the words; a download says how to go on.
        const char* word = downloading ? "已中断，再次运行同一命令即可继续下载\n" : "已中断\n";
        const std::string text = (isatty(STDERR_FILENO) ? std::string("\r\033[K") : std::string()) + word;
        const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
        (void)ignored;
        _exit(kInterrupted);
    }).detach();
}

}  // namespace venquil::cli
