#include "token/token_store.h"

#include "platform/token_registry.h"
#ifdef __linux__
#include "platform/token_keyring.h"
#endif
#include "token/token_text.h"

namespace venquil::token {

std::string header_value_for(const std::string& token)
{
    return "MAC id=\"" + token + "\",nonce=\"0\",mac=\"0\"";
}

TokenPersistence system_persistence()
{
#if defined(_WIN32)
    return {platform::read_stored_token, platform::write_stored_token};
#elif defined(__linux__)
    return {[] { return platform::read_keyring_token(); },
            [](const std::string& token) { return platform::write_keyring_token(token); },
            [] { return platform::keyring_answers(); }};
#else
    return {};
#endif
}

bool remove_system_token()
{
#if defined(_WIN32)
    return platform::remove_stored_token();
#elif defined(__linux__)
    return platform::remove_keyring_token();
#else
    return false;
#endif
}

bool keeps_token(const std::string& os_name)
{
    return os_name == "Windows" || os_name == "Linux";
}

TokenStore::TokenStore(std::string os_name, TokenPersistence persistence)
    : os_name_(std::move(os_name)), persistence_(std::move(persistence)), headers_{{kAuthHeader, kPlaceholderHeader}}
{
}

void TokenStore::load_access_token_from_registry()
{
    if (!keeps_token(os_name_) || !persistence_.read)
        return;
    // A token that cannot be read leaves the start values, without a word to the user.
    std::optional<std::string> stored;
    try {
        stored = persistence_.read();
    } catch (...) {
        return;
    }
    if (!stored)
        return;
    // A stored value gets the token window's check: a line break in it would become a header
    // line of its own. A refused value counts as no token.
    if (const std::optional<QString> token = accepted_token(QString::fromStdString(*stored)))
        apply(token->toStdString());
}

bool TokenStore::save_access_token_to_registry(const std::string& token)
{
    if (!keeps_token(os_name_) || !persistence_.write)
        return false;
    // A failed save leaves the token in force for this run only.
    try {
        return persistence_.write(token);
    } catch (...) {
        return false;
    }
}

bool TokenStore::set_access_token(const std::string& token)
{
    apply(token);
    // Outside the lock: transfers must not wait for the registry or the keyring.
    return save_access_token_to_registry(token);
}

bool TokenStore::keeps_between_runs() const
{
    if (!keeps_token(os_name_) || !persistence_.write)
        return false;
    try {
        return !persistence_.answers || persistence_.answers();
    } catch (...) {
        return false;
    }
}

void TokenStore::apply(const std::string& token)
{
    std::lock_guard lock(token_lock_);
    access_token_ = token;
    headers_[kAuthHeader] = header_value_for(token);
}

std::optional<std::string> TokenStore::access_token() const
{
    std::lock_guard lock(token_lock_);
    return access_token_;
}

net::HeaderMap TokenStore::headers() const
{
    std::lock_guard lock(token_lock_);
    return headers_;
}

}  // namespace venquil::token
