#pragma once

#include <QString>

#include <initializer_list>
#include <string_view>

namespace venquil::core {

// Writes parts, one after another, as the new content of the file at path: into a temporary file
// in the same folder, created exclusively with mode 0600, that is then renamed over path. A crash
// or a full disk leaves the old file or the new one, never a mixture; a symbolic or hard link at
// path is replaced by the new file, never written through, so whatever it pointed to is untouched.
// The data is not forced to the disk first: the program checks what it reads back, and a file a
// power cut left damaged only costs what it kept. False when path was not replaced.
bool write_state_file(const QString& path, std::initializer_list<std::string_view> parts);

}  // namespace venquil::core
