#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Up to max_bytes of the file at path (UTF-8), read only when it is a regular file: it is
// opened without waiting and looked at before any read, so that a FIFO or a device at that
// name neither holds the caller nor feeds it without end. nullopt for anything else, or when
// it cannot be read.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// What tells one file from another, looked at without following a link at path.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;  // inode, or file index
    std::int64_t modified_ms = 0;
    std::uint64_t size = 0;
    bool plain = false;  // a regular file with one link, owned by this user
    bool operator==(const FileIdentity&) const = default;
};

// nullopt when nothing is at path.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace venquil::platform
