#pragma once

namespace venquil::gui {

// Makes the program's own top-level windows (the main window, the token and help windows)
// known to screen readers as windows rather than as plain panes, and its grouping frames as
// panels. Call once after QApplication.
void install_window_roles();

}  // namespace venquil::gui
