#pragma once

#include <optional>
#include <string>

namespace venquil::platform {

// HKEY_CURRENT_USER\Software\Lumarok, value AccessToken: a REG_BINARY protected with the
// current user's data protection, or a plain REG_SZ. The token is UTF-8 inside the program.

// The stored token; nullopt when there is none, it is empty or it cannot be read (and on other
// systems). Opens the key read-only and never creates it.
std::optional<std::string> read_stored_token();

// Protects and stores the token, replacing any value of that name; false on failure
// (always false on other systems, where nothing is persisted).
bool write_stored_token(const std::string& token);

// Deletes the value (the key stays); true when no value is left, also when there was none
// (always false on other systems).
bool remove_stored_token();

}  // namespace venquil::platform
