#pragma once

namespace venquil::app {

// The main window's close handler: ends every descendant process, then the own process, at
// once, whatever is running; no confirmation, no waiting for workers. It returns only when the
// own process could not be ended.
void on_closing();

}  // namespace venquil::app
