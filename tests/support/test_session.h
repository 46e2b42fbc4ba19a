#pragma once

#include "net/http_session.h"
#include "test_pki.h"

namespace venquil::test {

// Options for a Session that trusts the test CA, with time-outs short enough for tests.
inline net::SessionOptions test_session_options()
{
    net::SessionOptions options;
    options.ca_file = TestPki::shared().ca_file();
    options.connect_timeout_ms = 5000;
    options.stall_timeout_s = 2;
    // Within the time a trickling document test may take; the average speed is left to its own test.
    options.document_timeout_ms = 5000;
    return options;
}

}  // namespace venquil::test
