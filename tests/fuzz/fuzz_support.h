#pragma once

#include "service/endpoints.h"
#include "net/http_session.h"
#include "test_pki.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace venquil::fuzz {

// A fault the fuzzer must report: abort, so that libFuzzer keeps the input.
#define VENQUIL_FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            std::abort();                                                                                              \
    } while (false)

// Options with deadlines short enough for many inputs a second.
inline net::SessionOptions fuzz_session_options()
{
    net::SessionOptions options;
    options.ca_file = test::TestPki::shared().ca_file();
    options.connect_timeout_ms = 500;
    options.stall_timeout_s = 1;
    options.document_timeout_ms = 1000;
    options.document_speed_grace_ms = 500;
    options.max_redirects = 2;
    options.max_document_bytes = std::size_t{8} << 20;
    return options;
}

// The input cut at its first NUL byte into two parts (the second empty without one).
inline std::pair<std::string, std::string> split_input(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    if (cut == std::string_view::npos)
        return {std::string(all), {}};
    return {std::string(all.substr(0, cut)), std::string(all.substr(cut + 1))};
}

// The path of an address on a test host ("https://127.0.0.1:port/path" -> "/path").
inline std::string path_of(const std::string& url)
{
    const std::size_t start = url.find('/', url.find("//") + 2);
    return start == std::string::npos ? "/" : url.substr(start);
}

}  // namespace venquil::fuzz
