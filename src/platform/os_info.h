#pragma once

#include <string>

namespace venquil::platform {

// The operating system's name as the platform reports it ("Windows", "Linux", "Darwin", ...).
std::string os_name();

}  // namespace venquil::platform
