#pragma once

#include "net/http_session.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace venquil::token {

inline constexpr const char* kAuthHeader = "X-ND-AUTH";
inline constexpr const char* kPlaceholderHeader = R"(MAC id="0",nonce="0",mac="0")";

// The header value that carries a token, inserted verbatim.
std::string header_value_for(const std::string& token);

// Where a token is kept between runs. The program hands in system_persistence(); tests hand in
// their own, and a store given none keeps its token for the process only.
struct TokenPersistence {
    std::function<std::optional<std::string>()> read;
    std::function<bool(const std::string&)> write;
    // Whether the store answers now (a keyring may not be running); empty: it always does.
    std::function<bool()> answers;
};

// The current user's registry on Windows (platform/token_registry.h), the desktop's Secret
// Service keyring on Linux (platform/token_keyring.h), nothing on other systems.
TokenPersistence system_persistence();

// Deletes what system_persistence() keeps (the keyring item, the registry value), so that no
// reader finds a token, not even an empty one; true when none is left (false on other systems,
// and when the keyring does not answer).
bool remove_system_token();

// Whether a system keeps the token between runs: Windows and Linux.
bool keeps_token(const std::string& os_name);

// The access token in memory and the header map of file requests. One lock guards both;
// transfers copy the whole map under it and never hold it during a request.
class TokenStore {
public:
    explicit TokenStore(std::string os_name, TokenPersistence persistence = {});

    // The start-up load of the persisted token (Windows and Linux); every failure is swallowed.
    // The value passes the token window's check (accepted_token); a refused one counts as none.
    void load_access_token_from_registry();
    // Persists the token for the current user (Windows and Linux); every failure is swallowed.
    // True when the token was kept.
    bool save_access_token_to_registry(const std::string& token);
    // Puts a token into memory and the header, then persists it; true when it was kept.
    // May wait for the keyring (up to its time-out): the token window calls it on a worker.
    bool set_access_token(const std::string& token);
    // Whether a token saved now would outlast this run: the system keeps tokens and its store
    // answers. May wait for the keyring like a save.
    bool keeps_between_runs() const;

    std::optional<std::string> access_token() const;
    net::HeaderMap headers() const;

private:
    void apply(const std::string& token);

    const std::string os_name_;
    const TokenPersistence persistence_;
    mutable std::mutex token_lock_;
    std::optional<std::string> access_token_;
    net::HeaderMap headers_;
};

}  // namespace venquil::token
