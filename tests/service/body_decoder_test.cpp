/*
 * These tests encode text with zlib, brotli and zstd themselves, then check that BodyDecoder and
 * decode_body give the same bytes back. A body starts in coded(), which stacks encoders in the
 * order a Content-Encoding names them, and goes through decode_stream(), which feeds it in pieces,
 * calls finish() and records what came out. Two tests share the table from round_trips(), so a row
 * added there is tried both whole and in small pieces. The other tests cover broken bodies,
 * unknown names, an output that refuses, oversized zstd windows and memory use under a
 * decompression limit.
 */
#include "service/body_decoder.h"
#include "compression.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace venquil::service {
namespace {

// The largest std::size_t, so that the limit cannot be what fails a test that is about something
// else.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The encoders the tests code bodies with; deflate comes in both forms servers send.
enum class Coder { gzip, zlib, raw_deflate, brotli, zstd };

// Compresses text in a single deflate() call. The sign and size of window_bits choose the wrapper:
// 15 gives zlib, 15 + 16 gives gzip, and -15 gives bare deflate data with no header or checksum.
std::string deflated(std::string_view text, int window_bits)
{
    // Zeroed because deflateInit2 reads the allocator fields, and null there means zlib's default
    // allocator.
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Asked after deflateInit2, since the bound depends on the wrapper and settings chosen there.
    // With this much room one Z_FINISH call can write the whole stream, so no output loop is
    // needed.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    // zlib declares its input pointer without const, though deflate() just reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The result is kept and checked after deflateEnd(), so that the throw does not leak zlib's
    // state.
    const int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (code != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string coded(std::string_view text, Coder coder)
{
    switch (coder) {
    case Coder::gzip:
        return deflated(text, 15 + 16);
    case Coder::zlib:
        return deflated(text, 15);
    case Coder::raw_deflate:
        return deflated(text, -15);
    // size goes in as the room available and comes back as the bytes written, which is what the
    // string is then cut down to.
    case Coder::brotli: {
        std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                   reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                   reinterpret_cast<std::uint8_t*>(out.data())))
            throw std::runtime_error("BrotliEncoderCompress failed");
        out.resize(size);
        return out;
    }
    case Coder::zstd: {
        std::string out(ZSTD_compressBound(text.size()), '\0');
        // ZSTD_compress returns either a size or an error code in the same std::size_t. It has to
        // pass ZSTD_isError before resize(), because an error code read as a size is enormous.
        const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
        if (ZSTD_isError(size))
            throw std::runtime_error("ZSTD_compress failed");
        out.resize(size);
        return out;
    }
    }
    throw std::logic_error("no such coder");
}

// text with the coders applied in order, the way the Content-Encoding lists them.
std::string coded(std::string_view text, std::initializer_list<Coder> coders)
{
    // The first coder ends up innermost: {gzip, brotli} yields brotli(gzip(text)), which a decoder
    // has to undo from the last name back to the first. An empty list returns the text as it is.
    std::string body(text);
    for (const Coder coder : coders)
        body = coded(body, coder);
    return body;
}

// bytes_off_the_end must not exceed the text's size; otherwise the subtraction wraps round and
// resize() throws.
std::string cut(std::string text, std::size_t bytes_off_the_end)
{
    text.resize(text.size() - bytes_off_the_end);
    return text;
}

// About 3 MB of book records: compresses like the catalog's documents (some fivefold), not
// like a run of one byte.
const std::string& catalog_text()
{
    // Built once and then left unchanged, because round_trips() keeps string_views into it for the
    // rest of the run.
    static const std::string text = [] {
        // A fixed seed, so that a failure shows up again with the same text on the next run.
        std::uint32_t seed = 2024;
        const auto next = [&seed] {
            // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a
            // generator repeat after short periods, so the shift drops eight of them. That leaves
            // 24 bits, which is why %06x prints exactly six digits.
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        std::string out = R"({"books":[)";
        char record[256];
        // Stops after the record that takes the text past 3 MiB (3145728 bytes), so the final size
        // is slightly above that.
        for (int i = 0; out.size() < (std::size_t{3} << 20); ++i) {
            std::snprintf(record, sizeof record,
                          R"(%s{"id":"%06x-%06x","title":"数学 第%u册","grade":%u,"tag_paths":["x/T%u/E%u"],"size":%u})",
                          i == 0 ? "" : ",", next(), next(), next() % 12 + 1, next() % 9 + 1, next() % 40, next() % 400,
                          next());
            out += record;
        }
        out += "]}";
        return out;
    }();
    return text;
}

// Differences between multi-MB texts are told by size and first differing offset, not printed.
::testing::AssertionResult same_text(std::string_view got, std::string_view want)
{
    // The plain comparison comes first because it is the usual outcome. The four-iterator mismatch
    // stops at the shorter text, so "abc" against "abcd" reports a first difference at 3 instead
    // of reading past the end.
    if (got == want)
        return ::testing::AssertionSuccess();
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << (diff.first - got.begin());
}

struct Decoded {
    bool fed = true;        // every feed() returned true
    bool finished = false;  // and so did finish()
    // What the decoder's own ok() says after the last call, kept apart from the return values so
    // that the two can be checked against each other.
    bool ok = false;
    std::string body;
    std::size_t pieces = 0;
    // Compared with kDecodedPieceSize, to show that output comes in bounded pieces however much
    // input a single feed() gets.
    std::size_t largest_piece = 0;
    // The decoder's own count. It must match the final text even under several layers, so bytes
    // passed between layers are not part of it.
    std::uint64_t decoded_bytes = 0;
};

// Feeds coded in pieces of step bytes (0: in one piece), then finishes unless a feed failed.
Decoded decode_stream(std::string_view content_encoding, std::string_view coded, std::size_t step,
                      std::size_t limit = kNoLimit)
{
    BodyDecoder decoder(content_encoding, limit);
    Decoded result;
    const BodyDecoder::Output out = [&result](const char* data, std::size_t size) {
        result.body.append(data, size);
        ++result.pieces;
        result.largest_piece = std::max(result.largest_piece, size);
        return true;
    };
    if (step == 0)
        step = std::max<std::size_t>(coded.size(), 1);
    // The body runs at least once, so an empty body still gets one feed() of zero bytes. With 2500
    // bytes and a step of 1000 the calls get 1000, 1000 and 500. The loop ends at the first
    // failure, so a true fed means that each call succeeded.
    do {
        const std::size_t piece = std::min(step, coded.size());
        result.fed = decoder.feed(coded.substr(0, piece), out);
        coded.remove_prefix(piece);
    } while (result.fed && !coded.empty());
    // After a failed feed() the short circuit skips finish(), and finished stays false.
    result.finished = result.fed && decoder.finish(out);
    result.ok = decoder.ok();
    result.decoded_bytes = decoder.decoded_bytes();
    return result;
}

// coded is owned by the row, but decoded is a view, so it has to point at text that outlives the
// table, such as catalog_text() or a literal.
struct RoundTrip {
    const char* name;
    std::string content_encoding;
    std::string coded;
    std::string_view decoded;
};

// Kept in a static so that the 3 MB text is compressed once for both tests that walk the table.
const std::vector<RoundTrip>& round_trips()
{
    static const std::vector<RoundTrip> cases = [] {
        const std::string_view text = catalog_text();
        // The split at a third may fall inside a record or a multi-byte character. That does no
        // harm, since the codings work on bytes and the two parts are joined again after decoding.
        const std::string_view head = text.substr(0, text.size() / 3);
        const std::string_view tail = text.substr(text.size() / 3);
        const std::string gzip = coded(text, {Coder::gzip});
        return std::vector<RoundTrip>{
            {"gzip", "gzip", gzip, text},
            {"x-gzip, the old name of gzip", "x-gzip", gzip, text},
            {"deflate in its zlib wrapper", "deflate", coded(text, {Coder::zlib}), text},
            {"deflate sent raw", "deflate", coded(text, {Coder::raw_deflate}), text},
            {"brotli", "br", coded(text, {Coder::brotli}), text},
            {"zstd", "zstd", coded(text, {Coder::zstd}), text},
            {"zstd in two frames", "zstd", coded(head, {Coder::zstd}) + coded(tail, {Coder::zstd}), text},
            {"gzip in three members, one of them empty", "gzip",
             coded(head, {Coder::gzip}) + coded("", {Coder::gzip}) + coded(tail, {Coder::gzip}), text},
            {"brotli applied over gzip", "gzip, br", coded(text, {Coder::gzip, Coder::brotli}), text},
            {"three layers", "deflate, zstd, gzip", coded(text, {Coder::zlib, Coder::zstd, Coder::gzip}), text},
            {"no coding", "", std::string(text), text},
            {"identity", "identity", std::string(text), text},
            {"identity among codings is no layer", "identity, gzip, identity", gzip, text},
            {"a name in mixed case with a space after it", "GZip ", gzip, text},
            {"a name with a space before it", " x-gzip", gzip, text},
            {"layers in upper case, spaces and tabs around them", " DEFLATE,\tBr ",
             coded(text, {Coder::zlib, Coder::brotli}), text},
            {"empty list elements are skipped", ", gzip ,", gzip, text},
            {"an empty body under codings", "gzip, br", "", ""},
        };
    }();
    return cases;
}

TEST(BodyDecoderTest, EveryCodingRoundTrips)
{
    for (const RoundTrip& c : round_trips()) {
        SCOPED_TRACE(c.name);
        // A step of 0 hands over the entire body at once, the case in which one feed() has the
        // most output to split up.
        const Decoded streamed = decode_stream(c.content_encoding, c.coded, 0);
        EXPECT_TRUE(streamed.fed);
        EXPECT_TRUE(streamed.finished);
        EXPECT_TRUE(streamed.ok);
        EXPECT_TRUE(same_text(streamed.body, c.decoded));
        EXPECT_EQ(streamed.decoded_bytes, c.decoded.size());
        EXPECT_LE(streamed.largest_piece, kDecodedPieceSize);

        const std::optional<std::string> whole = decode_body(c.content_encoding, c.coded, kNoLimit);
        // An assertion that ends the test here, because the lines below dereference the optional.
        // In the capacity check, the floor of 64 is for the empty body: twice its size is 0, yet
        // an empty std::string has some capacity of its own.
        ASSERT_TRUE(whole.has_value());
        EXPECT_TRUE(same_text(*whole, c.decoded));
        // Reserved near the decoded size, not at a blind multiple of the coded one.
        EXPECT_LE(whole->capacity(), std::max<std::size_t>(2 * whole->size(), 64));

        // The limit bounds the decoded size, to the byte.
        EXPECT_TRUE(decode_body(c.content_encoding, c.coded, c.decoded.size()).has_value());
        // An empty body has no limit one byte too small: 0 - 1 would wrap to the largest size and
        // so mean no limit at all.
        if (!c.decoded.empty()) {
            EXPECT_FALSE(decode_body(c.content_encoding, c.coded, c.decoded.size() - 1).has_value());
            EXPECT_FALSE(decode_stream(c.content_encoding, c.coded, 0, c.decoded.size() - 1).ok);
        }
    }
}

TEST(BodyDecoderTest, PieceByPieceDecodesAsOnePieceDoes)
{
    for (const RoundTrip& c : round_trips()) {
        // One-byte pieces split each header, checksum and member boundary across calls, so the
        // decoder must carry its state from one feed() to the next. Pieces of 1000 bytes put the
        // breaks at arbitrary places in the data.
        for (const std::size_t step : {std::size_t{1}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Decoded streamed = decode_stream(c.content_encoding, c.coded, step);
            EXPECT_TRUE(streamed.finished);
            EXPECT_TRUE(same_text(streamed.body, c.decoded));
            EXPECT_LE(streamed.largest_piece, kDecodedPieceSize);
        }
    }
}

TEST(BodyDecoderTest, CutOrDamagedBodiesFail)
{
    struct Case {
        const char* name;
        std::string content_encoding;
        std::string coded;
        bool cut_short;  // every piece decodes and finish() finds the end missing
    };
    // Over half a MB, so that a body fills several of the decoder's pieces before it breaks.
    const std::string_view text = std::string_view(catalog_text()).substr(0, 600000);
    const std::string gzip = coded(text, {Coder::gzip});
    const std::string zlib = coded(text, {Coder::zlib});
    const std::string raw = coded(text, {Coder::raw_deflate});
    const std::string brotli = coded(text, {Coder::brotli});
    const std::string zstd = coded(text, {Coder::zstd});
    const std::string layered = coded(text, {Coder::gzip, Coder::brotli});
    // Takes the body by value, so the intact originals can serve several rows. The index must lie
    // inside the body.
    auto flipped = [](std::string body, std::size_t at, unsigned char bits) {
        body[at] = static_cast<char>(static_cast<unsigned char>(body[at]) ^ bits);
        return body;
    };
    // The first group holds bodies that are valid as far as they go, the second bodies with wrong
    // bytes. A gzip member ends in a 4-byte CRC and a 4-byte length, so size() - 6 hits the third
    // CRC byte, and cutting 8 bytes removes exactly the trailer. A lone 0x1f after a member could
    // still begin another one, which is why that row counts as cut short, while "junk!" cannot.
    const std::vector<Case> cases = {
        {"gzip without the last byte of its trailer", "gzip", cut(gzip, 1), true},
        {"gzip cut in the middle", "gzip", gzip.substr(0, gzip.size() / 2), true},
        {"gzip and the start of a second member", "gzip", gzip + gzip.substr(0, 20), true},
        {"gzip and the first byte of another member", "gzip", gzip + "\x1f", true},
        {"zlib deflate cut", "deflate", cut(zlib, 1), true},
        {"raw deflate cut", "deflate", raw.substr(0, raw.size() / 2), true},
        {"one byte of deflate", "deflate", "\x78", true},
        {"brotli cut", "br", cut(brotli, 1), true},
        {"zstd cut", "zstd", cut(zstd, 1), true},
        {"zstd with its second frame cut", "zstd", zstd + cut(zstd, 3), true},
        {"the outer layer cut", "gzip, br", cut(layered, 1), true},
        {"the inner layer cut inside a whole outer one", "gzip, br", coded(cut(gzip, 8), {Coder::brotli}), true},

        {"gzip with a changed byte in the middle", "gzip", flipped(gzip, gzip.size() / 2, 0x10), false},
        {"gzip with a wrong checksum", "gzip", flipped(gzip, gzip.size() - 6, 0x01), false},
        {"zlib deflate with a wrong checksum", "deflate", flipped(zlib, zlib.size() - 1, 0x01), false},
        {"raw deflate with a reserved block type", "deflate", flipped(raw, 0, 0x06), false},
        {"brotli with a window size it reserves", "br", "\x11" + brotli.substr(1), false},
        {"zstd with a wrong magic number", "zstd", flipped(zstd, 0, 0x01), false},
        {"bytes after gzip that are no member", "gzip", gzip + "junk!", false},
        {"bytes after zlib deflate", "deflate", zlib + "x", false},
        {"bytes after brotli", "br", brotli + "x", false},
        {"bytes after zstd that are no frame", "zstd", zstd + "junk!", false},
        {"the inner layer damaged", "gzip, br", coded(flipped(gzip, gzip.size() - 6, 0x01), {Coder::brotli}), false},
        {"a body that is not gzip at all", "gzip", std::string(text.substr(0, 1000)), false},
    };
    for (const Case& c : cases) {
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (step ? ", byte by byte" : ", in one piece"));
            const Decoded streamed = decode_stream(c.content_encoding, c.coded, step);
            // Both kinds of body must end with finished and ok false. For damaged ones the test
            // leaves open whether feed() or finish() notices; for cut ones feed() has to succeed
            // throughout.
            EXPECT_FALSE(streamed.finished);
            EXPECT_FALSE(streamed.ok);
            if (c.cut_short) {
                EXPECT_TRUE(streamed.fed) << "only finish() can tell that the end is missing";
            }
        }
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_body(c.content_encoding, c.coded, kNoLimit).has_value());
    }
}

TEST(BodyDecoderTest, UnknownCodingsAreRefusedBeforeAnyByte)
{
    // A well-formed gzip body, so that the refusal can come from the coding's name alone.
    const std::string gzip = coded("{}", {Coder::gzip});
    // The unknown name stands both after and before a known one, since one bad layer must refuse
    // the entire list. The last three check that names are compared whole: a missing comma, a
    // parameter or an extra letter does not pass for gzip.
    for (const char* content_encoding : {"compress", "x-compress", "gzip, foo", "foo, gzip", "gzip br", "gzip;q=1", "gzipx"}) {
        SCOPED_TRACE(content_encoding);
        BodyDecoder decoder(content_encoding, kNoLimit);
        EXPECT_FALSE(decoder.ok());
        std::size_t calls = 0;
        const BodyDecoder::Output out = [&calls](const char*, std::size_t) {
            ++calls;
            return true;
        };
        EXPECT_FALSE(decoder.feed(gzip, out));
        EXPECT_FALSE(decoder.finish(out));
        EXPECT_EQ(calls, 0u);
        EXPECT_FALSE(decode_body(content_encoding, gzip, kNoLimit).has_value());
    }
}

// What the requests offer must be what the decoder takes.
TEST(BodyDecoderTest, EveryOfferedCodingIsDecodable)
{
    std::string_view offered = kDecodableCodings;
    std::size_t names = 0;
    while (!offered.empty()) {
        const std::string_view name = offered.substr(0, offered.find(','));
        // For the last name there is no comma, so name.size() + 1 is one more than what is left,
        // and remove_prefix() must not go past the end. With "a,b" the steps remove 2 characters
        // and then 1.
        offered.remove_prefix(std::min(offered.size(), name.size() + 1));
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(BodyDecoder(name, kNoLimit).ok());
        ++names;
    }
    // The count keeps the loop honest: an empty list would skip it, and an empty name would pass
    // as no coding. It has to change along with kDecodableCodings.
    EXPECT_EQ(names, 4u);
}

TEST(BodyDecoderTest, AnOutputThatRefusesStopsTheDecoder)
{
    const std::string_view text = catalog_text();
    const struct {
        const char* content_encoding;
        std::string coded;
    } cases[] = {
        {"", std::string(text)},
        {"gzip", coded(text, {Coder::gzip})},
        {"br", coded(text, {Coder::brotli})},
        {"zstd", coded(text, {Coder::zstd})},
        {"gzip, br", coded(text, {Coder::gzip, Coder::brotli})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_encoding);
        BodyDecoder decoder(c.content_encoding, kNoLimit);
        std::size_t calls = 0;
        // Takes the first piece and refuses the second. Each body decodes to about 3 MB, enough
        // for more than two pieces, so a decoder that ignored the refusal would push calls past 2.
        const BodyDecoder::Output out = [&calls](const char*, std::size_t) { return ++calls < 2; };
        EXPECT_FALSE(decoder.feed(c.coded, out));
        EXPECT_FALSE(decoder.ok());
        EXPECT_EQ(calls, 2u);
        // The refusal is final: the same valid body fed again must fail without reaching the
        // output.
        EXPECT_FALSE(decoder.feed(c.coded, out));
        EXPECT_FALSE(decoder.finish(out));
        EXPECT_EQ(calls, 2u) << "no output after the refusal";
    }
}

// HTTP bounds zstd's window at 8 MiB, so a frame cannot make the decoder hold up to 128 MiB.
TEST(BodyDecoderTest, ZstdWindowsBeyond8MiBAreRefused)
{
    // 16 MiB is 2^24 bytes, as large as the larger window below. zstd lowers a window log that a
    // known, smaller input does not need, so a shorter body would not produce the window under
    // test.
    const std::string zeros(std::size_t{16} << 20, '\0');
    // 2^23 is 8 MiB, the largest window accepted, and 2^24 is the next size up, so the two values
    // sit on either side of the bound.
    for (const int window_log : {23, 24}) {
        SCOPED_TRACE("window of 2^" + std::to_string(window_log));
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ASSERT_NE(context, nullptr);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
        // Without the content size the frame records the window itself, not the body's size.
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
        std::string frame(ZSTD_compressBound(zeros.size()), '\0');
        const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), zeros.data(), zeros.size());
        ZSTD_freeCCtx(context);
        // Checked after the context is freed, because a failing assertion leaves the function at
        // once.
        ASSERT_FALSE(ZSTD_isError(size));
        frame.resize(size);

        const std::optional<std::string> body = decode_body("zstd", frame, kNoLimit);
        EXPECT_EQ(body.has_value(), window_log <= 23);
        if (body) {
            EXPECT_TRUE(same_text(*body, zeros));
        }
    }
}

// Linux keeps the peak resident size of a process; writing 5 to clear_refs starts it anew.
bool reset_peak_memory()
{
    // The stream buffers the write, so a refusal by the kernel may not show until close() flushes
    // it. That is why fail() is asked last.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

// Reads the VmHWM line, the peak resident size in KiB, and returns -1 if there is none. For
// "VmHWM:   5120 kB", stol skips the blanks after the six-character label, stops at the unit and
// gives 5120.
long peak_memory_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST(BodyDecoderTest, ACompressionBombStopsAtTheLimitInLittleMemory)
{
    // 256 MiB of zeros in about 0.25 MB, against a limit of 4 MiB.
    constexpr std::size_t kLimit = std::size_t{4} << 20;
    // 24 MiB leaves room for the 4 MiB limit and the decoders' own buffers, yet is under a tenth
    // of what the full 256 MiB would take.
    constexpr long kMostGrowthKib = 24 * 1024;
    const std::string bomb = test::gzip_of_zeros(std::size_t{256} << 20);
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);
    const struct {
        const char* content_encoding;
        std::string coded;
    } cases[] = {
        {"gzip", bomb},
        {"gzip, gzip", coded(bomb, {Coder::gzip})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_encoding);
        // Earlier tests hold texts of many megabytes, and their peak would hide any growth here.
        // The reset must come before the first reading, and the decoder is created after it so
        // that its buffers are counted.
        ASSERT_TRUE(reset_peak_memory());
        const long before = peak_memory_kib();
        BodyDecoder decoder(c.content_encoding, kLimit);
        std::uint64_t delivered = 0;
        // Counts the bytes and drops them, so the growth measured belongs to the decoder and not
        // to a collected body.
        const BodyDecoder::Output count = [&delivered](const char*, std::size_t size) {
            delivered += size;
            return true;
        };
        EXPECT_FALSE(decoder.feed(c.coded, count));
        EXPECT_FALSE(decoder.ok());
        EXPECT_LE(delivered, kLimit);
        EXPECT_EQ(decoder.decoded_bytes(), delivered);
        EXPECT_LT(peak_memory_kib() - before, kMostGrowthKib) << "KiB more at the peak while streaming";

        // Started anew, or the peak left by the streaming half would mask what decode_body() uses.
        ASSERT_TRUE(reset_peak_memory());
        const long whole_before = peak_memory_kib();
        EXPECT_FALSE(decode_body(c.content_encoding, c.coded, kLimit).has_value());
        EXPECT_LT(peak_memory_kib() - whole_before, kMostGrowthKib) << "KiB more at the peak for the whole body";
    }
}

}  // namespace
}  // namespace venquil::service
