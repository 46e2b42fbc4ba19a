#pragma once

#include <functional>

namespace venquil::cli {

// Ctrl+C ends the process at once with status 130. The signal is taken on a thread of its
// own, so that before the end it may wait for what must be on disk: the resume index's queued
// entries, with which the same command goes on where this one stopped. Call before any other
// thread exists (every thread inherits the blocked signal).
void catch_interrupt();

// What to do between Ctrl+C and the end; empty: nothing.
void before_interrupted_exit(std::function<void()> action);

}  // namespace venquil::cli
