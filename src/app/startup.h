#pragma once

namespace venquil::app {

// The program: the start-up sequence on the calling thread (from then on the UI thread),
// then the event loop.
int run_program(int argc, char** argv);

// Font sizes follow scale / 0.75 pixels per point on every system.
void apply_points_to_pixels(double scale);

}  // namespace venquil::app
