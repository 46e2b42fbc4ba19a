#include "token/token_store.h"

#include "platform/token_registry.h"
#include "token/token_text.h"

namespace venquil::token {

std::string header_value_for(const std::string& token)
{
    return "MAC id=\"" + token + "\",nonce=\"0\",mac=\"0\"";
}

TokenPersistence registry_persistence()
{
    return {platform::read_stored_token, platform::write_stored_token};
}

TokenStore::TokenStore(std::string os_name, TokenPersistence persistence)
    : os_name_(std::move(os_name)), persistence_(std::move(persistence)), headers_{{kAuthHeader, kPlaceholderHeader}}
{
}

void TokenStore::load_access_token_from_registry()
{
    if (os_name_ != "Windows" || !persistence_.read)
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

void TokenStore::save_access_token_to_registry(const std::string& token)
{
    if (os_name_ != "Windows" || !persistence_.write)
        return;
    // A failed save leaves the token in force for this run only.
    try {
        persistence_.write(token);
    } catch (...) {
    }
}

void TokenStore::set_access_token(const std::string& token)
{
    apply(token);
    // Outside the lock: transfers must not wait for the registry.
    save_access_token_to_registry(token);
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

service::HeaderMap TokenStore::headers() const
{
    std::lock_guard lock(token_lock_);
    return headers_;
}

}  // namespace venquil::token
