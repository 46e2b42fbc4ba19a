#pragma once

#include <functional>

namespace venquil::cli {

// Ctrl+C (SIGINT), SIGTERM and SIGHUP end the process at once with status 128 + the signal's
// number (130, 143, 129). The signals are taken on a thread of their own, so that before the
// end it may wait for what must be on disk: the resume index's queued entries and the download
// list, with which the same command goes on where this one stopped. SIGPIPE is ignored: a
// closed stdout is a write error, which ends the command the same way (see output_lost). Call
// before any other thread exists (every thread inherits the blocked signals).
void catch_interrupt();

// What to do between the signal (or a lost stdout) and the end; empty: nothing.
void before_interrupted_exit(std::function<void()> action);

// stdout can no longer be written (a reader that closed the pipe): what must be on disk is
// written, and the process ends with status 1.
[[noreturn]] void output_lost();

}  // namespace venquil::cli
