/*
 * Opens, reads and identifies files by path, with one implementation for Windows and one for POSIX
 * behind the same functions. Both open functions go through open_owned, which opens first and then
 * examines the open handle or descriptor, so the checks and the later writes concern the same file
 * even if the path is renamed meanwhile. file_identity applies the same ownership and link tests
 * but only reports the result in plain. read_regular_file asks for a regular file alone, whoever
 * owns it, and follows links. Descriptors from open_owned stay with the caller until close_file.
 */
#include "platform/owned_file.h"

#include "platform/wide_text.h"

#include <algorithm>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace venquil::platform {

#ifdef _WIN32

namespace {

// The file's owner is the user this process runs as.
bool owned_by_user(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner points into descriptor rather than to a copy, so descriptor may be freed only after
    // EqualSid has run.
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD length = 0;
        // This call passes no buffer and only reports the size needed: a TOKEN_USER is followed by
        // its SID, whose length varies. If it leaves length at 0, same stays false and the file
        // counts as not owned.
        GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        std::string buffer(length, '\0');
        if (length > 0 && GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
            const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
            same = EqualSid(owner, user->User.Sid) != 0;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

}  // namespace

namespace {

// The file must exist already, and its content is kept in both modes. Append mode asks for
// FILE_APPEND_DATA without general write access, so writes can only land at the end. While the
// handle is open, others may open the file for reading but not for writing or deleting.
int open_owned(const std::string& path, bool append)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return -1;
    // The reparse point itself is opened, never what it points to.
    HANDLE file = CreateFileW(name.c_str(), (append ? FILE_APPEND_DATA : GENERIC_WRITE) | READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileInformationByHandle(file, &info) != 0
        && (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0
        && info.nNumberOfLinks == 1 && owned_by_user(file);
    if (!plain) {
        CloseHandle(file);
        return -1;
    }
    // On success the descriptor takes over the handle, which must then not be closed separately;
    // on failure the handle is still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), (append ? _O_APPEND : 0) | _O_BINARY);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

}  // namespace

int open_owned_file_for_append(const std::string& path)
{
    return open_owned(path, true);
}

int open_owned_file_for_writing(const std::string& path)
{
    return open_owned(path, false);
}

void close_file(int fd)
{
    // Closes the underlying Windows handle too.
    _close(fd);
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return std::nullopt;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> bytes;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        bytes.emplace();
        char buffer[65536];
        DWORD got = 0;
        // The loop condition keeps bytes->size() below max_bytes, so the subtraction cannot wrap.
        // With max_bytes 100000, full reads ask for 65536 and then 34464 bytes.
        const auto wanted = [&] { return static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, max_bytes - bytes->size())); };
        while (bytes->size() < max_bytes && ReadFile(file, buffer, wanted(), &got, nullptr) && got > 0)
            bytes->append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

std::optional<FileIdentity> file_identity(const std::string& path)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return std::nullopt;
    // No access to the data is requested; READ_CONTROL is there for the owner query in
    // owned_by_user.
    HANDLE file = CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<FileIdentity> identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) != 0) {
        identity.emplace();
        identity->device = info.dwVolumeSerialNumber;
        identity->number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        // 100 ns ticks since 1601 to ms since 1970.
        const FILETIME written = info.ftLastWriteTime;
        const std::uint64_t ticks = (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
        // 10000 ticks make one ms, and 11644473600000 ms lie between the two epochs:
        // 116444736000000000 ticks give 0. The subtraction is signed, so earlier times come out
        // negative.
        identity->modified_ms = static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
        identity->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        identity->plain = (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0
            && info.nNumberOfLinks == 1 && owned_by_user(file);
    }
    CloseHandle(file);
    return identity;
}

#else

namespace {

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Without O_CREAT
// and O_TRUNC, a missing file is an error and an existing one keeps its content.
int open_owned(const std::string& path, bool append)
{
    const int fd = open(path.c_str(), O_WRONLY | (append ? O_APPEND : 0) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Ownership is judged by the effective user id, the one the system uses for file access.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    // O_NONBLOCK only kept a FIFO from holding the open; a regular file is written as usual.
    fcntl(fd, F_SETFL, append ? O_APPEND : 0);
    return fd;
}

}  // namespace

int open_owned_file_for_append(const std::string& path)
{
    return open_owned(path, true);
}

int open_owned_file_for_writing(const std::string& path)
{
    return open_owned(path, false);
}

void close_file(int fd)
{
    close(fd);
}

// An empty file gives an empty string, not nullopt. A longer file is cut at max_bytes without
// notice, so a result of exactly that size may be incomplete.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace();
        char buffer[65536];
        while (bytes->size() < max_bytes) {
            const ssize_t got = read(fd, buffer, std::min(sizeof buffer, max_bytes - bytes->size()));
            if (got < 0) {
                // An error midway discards what was read, so that a fragment is not taken for the
                // content.
                bytes.reset();
                break;
            }
            if (got == 0)
                break;
            bytes->append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return bytes;
}

std::optional<FileIdentity> file_identity(const std::string& path)
{
    struct stat info {};
    // lstat describes a link itself, so S_ISREG below fails for it and plain is false.
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.number = static_cast<std::uint64_t>(info.st_ino);
#ifdef __APPLE__
    const timespec modified = info.st_mtimespec;
#else
    const timespec modified = info.st_mtim;
#endif
    // Fractions of a ms are dropped: 1 s and 999999999 ns give 1999. Two changes within the same
    // ms therefore look alike here.
    identity.modified_ms = static_cast<std::int64_t>(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.plain = S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
    return identity;
}

#endif

}  // namespace venquil::platform
