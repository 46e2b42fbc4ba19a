/*
 * Reads from the environment which service the commands speak to and which access token they use.
 * The two functions are independent, and both throw UsageError for a value they refuse, so a bad
 * variable ends the command with the usage status.
 */
#include "cli/service_setup.h"

#include "cli/arguments.h"
#include "token/token_text.h"

#include <QRegularExpression>

namespace venquil::cli {

namespace {

// 127.0.0.0/8, localhost or [::1], with a port.
bool on_this_machine(const QString& host)
{
    // The port is required and the whole value has to match: "localhost:8443" passes, "localhost"
    // alone does not.
    static const QRegularExpression loopback(
        QStringLiteral(R"(^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|\[::1\]):\d{1,5}$)"));
    return loopback.match(host).hasMatch();
}

}  // namespace

ServiceSetup read_service_setup()
{
    ServiceSetup setup;
    const QString host = qEnvironmentVariable("VENQUIL_FILE_HOST");
    if (!host.isEmpty()) {
        if (!on_this_machine(host))
            throw UsageError{QStringLiteral("VENQUIL_FILE_HOST 只能指向本机（127.0.0.1:端口）：%1").arg(host)};
        setup.endpoints.file_host = host.toStdString();
        // Read only together with a host; VENQUIL_CA_FILE by itself changes nothing.
        setup.options.ca_file = qEnvironmentVariable("VENQUIL_CA_FILE").toStdString();
    }
    return setup;
}

std::unique_ptr<token::TokenStore> make_token_store(const std::string& os_name)
{
    // Tests for set, not for non-empty: an empty variable is still judged by accepted_token and
    // does not fall back to the stored token.
    if (qEnvironmentVariableIsSet("VENQUIL_ACCESS_TOKEN")) {
        const std::optional<QString> token = token::accepted_token(qEnvironmentVariable("VENQUIL_ACCESS_TOKEN"));
        if (!token)
            throw UsageError{QStringLiteral("VENQUIL_ACCESS_TOKEN 不是有效的 access_token")};
        // No persistence: the variable's token is this run's only.
        auto tokens = std::make_unique<token::TokenStore>(os_name);
        tokens->set_access_token(token->toStdString());
        return tokens;
    }
    auto tokens = std::make_unique<token::TokenStore>(os_name, token::system_persistence());
    tokens->load_access_token_from_registry();
    return tokens;
}

}  // namespace venquil::cli
