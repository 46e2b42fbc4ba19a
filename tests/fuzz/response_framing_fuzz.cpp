// The response framing: a fuzzed answer, written as it is by a loopback TLS server, streamed
// into a sink that checks what the session promises.
#include "fuzz_support.h"
#include "raw_tls_server.h"

namespace {

using namespace venquil;

class CheckingSink final : public net::StreamSink {
public:
    bool on_response(const net::Response& response) override
    {
        ++responses;
        VENQUIL_FUZZ_CHECK(responses == 1);
        VENQUIL_FUZZ_CHECK(body.empty());
        length = response.content_length;
        return true;
    }
    bool on_chunk(const char* data, std::size_t size) override
    {
        VENQUIL_FUZZ_CHECK(responses == 1);
        VENQUIL_FUZZ_CHECK(size > 0 && size <= net::kChunkSize);
        body.append(data, size);
        return true;
    }
    int responses = 0;
    std::optional<std::uint64_t> length;
    std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static test::RawTlsServer server;
    static const net::Session session(fuzz::fuzz_session_options());
    if (size == 0)
        return 0;
    // The first byte picks how the server ends the connection.
    const auto ending = static_cast<test::RawTlsServer::Ending>(1 + data[0] % 3);
    server.answer("/file", {{std::string(reinterpret_cast<const char*>(data) + 1, size - 1)},
                            std::chrono::milliseconds(0), ending});
    CheckingSink sink;
    const net::TransferResult result = session.stream(server.url("/file"), {{"X-ND-AUTH", "x"}}, sink);
    VENQUIL_FUZZ_CHECK(result.responded == (sink.responses == 1));
    if (result.complete) {
        VENQUIL_FUZZ_CHECK(sink.responses == 1);
        // A body is never longer or shorter than a length the session reported.
        if (sink.length)
            VENQUIL_FUZZ_CHECK(sink.body.size() == *sink.length);
    }
    return 0;
}
