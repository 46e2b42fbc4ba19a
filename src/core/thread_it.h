#pragma once

#include <thread>
#include <utility>

namespace venquil::core {

// Starts func(args...) on a new worker thread at once. Nobody joins or waits for a worker; a
// failure that escapes it ends that worker alone, silently.
template <typename Func, typename... Args>
void thread_it(Func&& func, Args&&... args)
{
    std::thread([func = std::forward<Func>(func), ... args = std::forward<Args>(args)]() mutable {
        try {
            func(std::move(args)...);
        } catch (...) {
        }
    }).detach();
}

}  // namespace venquil::core
