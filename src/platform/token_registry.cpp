#include "platform/token_registry.h"

namespace venquil::platform {

#ifndef _WIN32
std::optional<std::string> read_stored_token()
{
    return std::nullopt;
}

bool write_stored_token(const std::string&)
{
    return false;
}
#endif

}  // namespace venquil::platform
