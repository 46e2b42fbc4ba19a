#pragma once

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace venquil::core {

// Starts func(args...) on a new worker thread at once. Nobody joins or waits for a worker. A
// failure that escapes it ends that worker alone; it is told on stderr, not swallowed (a
// worker that knows what its failure means, such as a download batch, catches its own).
template <typename Func, typename... Args>
void thread_it(Func&& func, Args&&... args)
{
    std::thread([func = std::forward<Func>(func), ... args = std::forward<Args>(args)]() mutable {
        try {
            func(std::move(args)...);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "venquil-downloader: a worker failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "venquil-downloader: a worker failed\n");
        }
    }).detach();
}

}  // namespace venquil::core
