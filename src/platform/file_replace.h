#pragma once

#include <string>

namespace venquil::platform {

// Renames the file at from over the file at to in one step, replacing it if it exists.
// Both paths are UTF-8. False when the rename failed; to is then as it was (on Windows, for
// example, while another program holds the target open).
bool replace_file(const std::string& from, const std::string& to);

}  // namespace venquil::platform
