#pragma once

#include <optional>
#include <string>

namespace venquil::platform {

// The token in the desktop's Secret Service keyring (GNOME Keyring, KWallet, KeePassXC ...),
// under the schema "com.venquil.Downloader.AccessToken" in the default collection. Linux only.
// Every call gives up after timeout_ms, so a keyring that does not answer (or a prompt nobody
// answers) cannot stall the program.

inline constexpr int kKeyringTimeoutMs = 10000;

// The label the item carries in the keyring, as keyring managers show it.
inline constexpr const char* kKeyringItemLabel = "Venquil 资源下载工具 Access Token";

// The stored token; nullopt when there is none, it is empty, or no keyring is reachable.
std::optional<std::string> read_keyring_token(int timeout_ms = kKeyringTimeoutMs);

// Whether a keyring answers a look-up of the token (holding one or not).
bool keyring_answers(int timeout_ms = kKeyringTimeoutMs);

// Stores the token, replacing the earlier one; false when no keyring took it.
bool write_keyring_token(const std::string& token, int timeout_ms = kKeyringTimeoutMs);

// Deletes the token's item; true when the keyring answered (with an item removed or none there).
bool remove_keyring_token(int timeout_ms = kKeyringTimeoutMs);

}  // namespace venquil::platform
