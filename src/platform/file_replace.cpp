#include "platform/file_replace.h"

#include "platform/wide_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace venquil::platform {

#ifdef _WIN32

bool replace_file(const std::string& from, const std::string& to)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    if (source.empty() || target.empty())
        return false;
    // Write-through: the rename is on disk when the call returns, as a POSIX rename is atomic.
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

bool replace_file(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace venquil::platform
