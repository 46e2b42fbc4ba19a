/*
 * Takes the system name from uname at run time, except in Windows builds, where it is fixed.
 */
#include "platform/os_info.h"

#ifdef _WIN32
#else
#include <sys/utsname.h>
#endif

namespace venquil::platform {

std::string os_name()
{
#ifdef _WIN32
    return "Windows";
#else
    utsname info{};
    if (uname(&info) == 0)
        return info.sysname;
    return "Unknown";
#endif
}

}  // namespace venquil::platform
