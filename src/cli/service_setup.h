#pragma once

#include "service/endpoints.h"
#include "net/http_session.h"
#include "token/token_store.h"

#include <QString>

#include <memory>
#include <string>

namespace venquil::cli {

// The service the commands speak to: the compiled one, or a stand-in on this machine that
// VENQUIL_FILE_HOST names ("127.0.0.1:8443"; tests and benchmarks), whose certificate
// VENQUIL_CA_FILE signs. Throws UsageError for a host that is not on this machine, so that no
// environment sends the token to another host under the service's name.
struct ServiceSetup {
    net::SessionOptions options;
    service::Endpoints endpoints;
};
ServiceSetup read_service_setup();

// The token of the commands that fetch files: VENQUIL_ACCESS_TOKEN when set (used for this run
// only, never stored), otherwise the one the desktop program stores. Throws UsageError for an
// environment value the token window would refuse.
std::unique_ptr<token::TokenStore> make_token_store(const std::string& os_name);

}  // namespace venquil::cli
