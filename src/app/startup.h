#pragma once

namespace venquil::app {

// The program: the start-up sequence on the calling thread (from then on the UI thread),
// then the event loop.
int run_program(int argc, char** argv);

}  // namespace venquil::app
