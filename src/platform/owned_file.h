#pragma once

#include <string>

namespace venquil::platform {

// Opens the file at path (UTF-8) to append to it, only when it is a regular file with one
// link, owned by this user, and path itself is not a link: a temporary download file left by
// an earlier run, not a document some link makes it look like. Returns a C runtime file
// descriptor, or -1.
int open_owned_file_for_append(const std::string& path);
// The same, to write it in place (at any offset) rather than at its end.
int open_owned_file_for_writing(const std::string& path);

// Closes a descriptor that either of them returned.
void close_file(int fd);

}  // namespace venquil::platform
