#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace venquil::platform {

// A UTF-8 path or text as Win32's wide functions take it; empty when it is not valid UTF-8.
inline std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        size);
    return result;
}

}  // namespace venquil::platform
#endif
