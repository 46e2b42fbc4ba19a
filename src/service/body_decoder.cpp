#include "service/body_decoder.h"

#include <brotli/decode.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <limits>

namespace venquil::service {

// One coding undone. Its output goes to the next layer, or to the caller after the last one.
class BodyDecoder::Layer {
public:
    virtual ~Layer() = default;
    // False when the data is damaged or the receiver of the output refuses it.
    virtual bool feed(std::string_view coded, const Output& next) = 0;
    // True when the coded stream ended properly. A stream that never got a byte counts as an
    // empty body: servers label empty answers with their usual coding too.
    virtual bool finish() const = 0;
};

namespace {

using Layer = BodyDecoder::Layer;
using Output = BodyDecoder::Output;

enum class Coding { identity, gzip, deflate, brotli, zstd };

std::optional<Coding> coding_named(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    if (lower == "identity")
        return Coding::identity;
    if (lower == "gzip" || lower == "x-gzip")
        return Coding::gzip;
    if (lower == "deflate")
        return Coding::deflate;
    if (lower == "br")
        return Coding::brotli;
    if (lower == "zstd")
        return Coding::zstd;
    return std::nullopt;
}

// The codings of a Content-Encoding value in the order they were applied, identity and empty
// list elements left out; nullopt when one of them is unknown.
std::optional<std::vector<Coding>> applied_codings(std::string_view value)
{
    std::vector<Coding> codings;
    while (true) {
        const auto comma = value.find(',');
        std::string_view name = value.substr(0, comma);
        const auto first = name.find_first_not_of(" \t");
        name = first == std::string_view::npos ? std::string_view{} : name.substr(first, name.find_last_not_of(" \t") + 1 - first);
        if (!name.empty()) {
            const std::optional<Coding> coding = coding_named(name);
            if (!coding)
                return std::nullopt;
            if (*coding != Coding::identity)
                codings.push_back(*coding);
        }
        if (comma == std::string_view::npos)
            return codings;
        value.remove_prefix(comma + 1);
    }
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// Every layer decodes into one buffer of its own, reused for each piece.
std::unique_ptr<char[]> piece_buffer()
{
    return std::make_unique_for_overwrite<char[]>(kDecodedPieceSize);
}

// gzip (several members in a row are one body) and deflate, zlib-wrapped or raw.
class ZlibLayer final : public Layer {
public:
    explicit ZlibLayer(bool gzip) : gzip_(gzip) {}
    ~ZlibLayer() override
    {
        if (started_)
            inflateEnd(&stream_);
    }
    ZlibLayer(const ZlibLayer&) = delete;
    ZlibLayer& operator=(const ZlibLayer&) = delete;

    bool feed(std::string_view coded, const Output& next) override
    {
        if (coded.empty() || started_)
            return inflate_all(coded, next);
        if (gzip_)
            return start(15 + 16) && inflate_all(coded, next);
        // Servers send "deflate" both zlib-wrapped and raw, as browsers accept it: the first two
        // bytes tell which.
        const std::size_t take = std::min(coded.size(), 2 - head_.size());
        head_.append(coded.substr(0, take));
        coded.remove_prefix(take);
        if (head_.size() < 2)
            return true;
        const auto cmf = static_cast<unsigned char>(head_[0]);
        const auto flg = static_cast<unsigned char>(head_[1]);
        const bool zlib_header = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
        return start(zlib_header ? 15 : -15) && inflate_all(head_, next) && inflate_all(coded, next);
    }

    // No zlib or raw deflate stream is shorter than two bytes, so one that never started is cut.
    bool finish() const override { return (!started_ && head_.empty()) || ended_; }

private:
    bool start(int window_bits)
    {
        started_ = inflateInit2(&stream_, window_bits) == Z_OK;
        return started_;
    }

    bool inflate_all(std::string_view coded, const Output& next)
    {
        while (!coded.empty()) {
            if (ended_) {
                // Only gzip goes on after its end, with a further member of the same body.
                if (!gzip_ || inflateReset(&stream_) != Z_OK)
                    return false;
                ended_ = false;
            }
            // zlib counts input in 32 bits.
            const auto piece = static_cast<uInt>(std::min<std::size_t>(coded.size(), std::numeric_limits<uInt>::max()));
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
            stream_.avail_in = piece;
            do {
                stream_.next_out = reinterpret_cast<Bytef*>(buffer_.get());
                stream_.avail_out = kDecodedPieceSize;
                const int code = inflate(&stream_, Z_NO_FLUSH);
                const std::size_t produced = kDecodedPieceSize - stream_.avail_out;
                if (produced > 0 && !next(buffer_.get(), produced))
                    return false;
                if (code == Z_STREAM_END) {
                    ended_ = true;
                    break;
                }
                // Z_BUF_ERROR only says that the input ran out while output was still wanted.
                if (code != Z_OK && !(code == Z_BUF_ERROR && stream_.avail_in == 0))
                    return false;
            } while (stream_.avail_in > 0 || stream_.avail_out == 0);
            coded.remove_prefix(piece - stream_.avail_in);
        }
        return true;
    }

    const bool gzip_;
    z_stream stream_{};
    bool started_ = false;
    bool ended_ = false;  // the current stream (member) has ended
    std::string head_;    // deflate: the first bytes, until they tell the wrapper
    std::unique_ptr<char[]> buffer_ = piece_buffer();
};

class BrotliLayer final : public Layer {
public:
    BrotliLayer() = default;
    ~BrotliLayer() override
    {
        if (state_)
            BrotliDecoderDestroyInstance(state_);
    }
    BrotliLayer(const BrotliLayer&) = delete;
    BrotliLayer& operator=(const BrotliLayer&) = delete;

    bool feed(std::string_view coded, const Output& next) override
    {
        if (coded.empty())
            return true;
        received_ = true;
        if (!state_ || ended_)
            return false;
        std::size_t avail_in = coded.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(coded.data());
        while (true) {
            std::size_t avail_out = kDecodedPieceSize;
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer_.get());
            const BrotliDecoderResult result
                = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            const std::size_t produced = kDecodedPieceSize - avail_out;
            if (produced > 0 && !next(buffer_.get(), produced))
                return false;
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return avail_in == 0;  // a brotli stream is the whole body
            }
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return true;
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                return false;
        }
    }

    bool finish() const override { return !received_ || ended_; }

private:
    BrotliDecoderState* state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    bool received_ = false;
    bool ended_ = false;
    std::unique_ptr<char[]> buffer_ = piece_buffer();
};

// One or more zstd frames in a row.
class ZstdLayer final : public Layer {
public:
    ZstdLayer()
    {
        // HTTP's zstd coding keeps its window within 8 MiB (RFC 9659): a frame that asks for more
        // fails instead of making us allocate up to the format's 128 MiB default.
        if (context_)
            ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, 23);
    }
    ~ZstdLayer() override { ZSTD_freeDCtx(context_); }
    ZstdLayer(const ZstdLayer&) = delete;
    ZstdLayer& operator=(const ZstdLayer&) = delete;

    bool feed(std::string_view coded, const Output& next) override
    {
        if (coded.empty())
            return true;
        received_ = true;
        if (!context_)
            return false;
        ZSTD_inBuffer in{coded.data(), coded.size(), 0};
        while (true) {
            ZSTD_outBuffer out{buffer_.get(), kDecodedPieceSize, 0};
            const std::size_t hint = ZSTD_decompressStream(context_, &out, &in);
            if (ZSTD_isError(hint))
                return false;
            if (out.pos > 0 && !next(buffer_.get(), out.pos))
                return false;
            // 0: a frame has ended and is all out; another one may follow.
            frame_ended_ = hint == 0;
            if (in.pos == in.size && (frame_ended_ || out.pos < out.size))
                return true;
        }
    }

    bool finish() const override { return !received_ || frame_ended_; }

private:
    ZSTD_DCtx* context_ = ZSTD_createDCtx();
    bool received_ = false;
    bool frame_ended_ = false;
    std::unique_ptr<char[]> buffer_ = piece_buffer();
};

std::unique_ptr<Layer> make_layer(Coding coding)
{
    switch (coding) {
    case Coding::gzip:
        return std::make_unique<ZlibLayer>(true);
    case Coding::deflate:
        return std::make_unique<ZlibLayer>(false);
    case Coding::brotli:
        return std::make_unique<BrotliLayer>();
    case Coding::zstd:
        return std::make_unique<ZstdLayer>();
    case Coding::identity:
        break;
    }
    return nullptr;
}

// What a whole body probably decodes to, for reserving its string: the size that a lone gzip
// member or zstd frame records, else four times the coded size. The record may lie, so it is a
// hint only, and never more than deflate can expand (1032:1).
std::uint64_t expected_size(const std::vector<Coding>& codings, std::string_view coded)
{
    if (codings.empty())
        return coded.size();
    const std::uint64_t guess = std::uint64_t{coded.size()} * 4;
    if (codings.size() != 1)
        return guess;
    if (codings.front() == Coding::gzip && coded.size() >= 18) {
        // ISIZE, the last four bytes: the member's decoded size modulo 2^32, little-endian.
        const auto* end = reinterpret_cast<const unsigned char*>(coded.data() + coded.size());
        const std::uint64_t recorded = std::uint64_t{end[-4]} | std::uint64_t{end[-3]} << 8
            | std::uint64_t{end[-2]} << 16 | std::uint64_t{end[-1]} << 24;
        return std::min(recorded, std::uint64_t{coded.size()} * 1032);
    }
    if (codings.front() == Coding::zstd) {
        const unsigned long long recorded = ZSTD_getFrameContentSize(coded.data(), coded.size());
        if (recorded != ZSTD_CONTENTSIZE_UNKNOWN && recorded != ZSTD_CONTENTSIZE_ERROR)
            return recorded;
    }
    return guess;
}

}  // namespace

BodyDecoder::BodyDecoder(std::string_view content_encoding, std::size_t limit) : limit_(limit)
{
    const std::optional<std::vector<Coding>> codings = applied_codings(content_encoding);
    if (!codings) {
        ok_ = false;
        return;
    }
    for (auto coding = codings->rbegin(); coding != codings->rend(); ++coding)
        layers_.push_back(make_layer(*coding));
    for (std::size_t i = 0; i + 1 < layers_.size(); ++i) {
        links_.push_back([this, i](const char* data, std::size_t size) {
            return layers_[i + 1]->feed({data, size}, links_[i + 1]);
        });
    }
    links_.push_back([this](const char* data, std::size_t size) { return deliver(data, size); });
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::ok() const
{
    return ok_;
}

bool BodyDecoder::feed(std::string_view coded, const Output& out)
{
    if (!ok_ || finished_)
        return fail();
    out_ = &out;
    bool fed = true;
    if (!layers_.empty()) {
        fed = layers_.front()->feed(coded, links_.front());
    } else {
        while (fed && !coded.empty()) {
            const std::size_t piece = std::min(coded.size(), kDecodedPieceSize);
            fed = deliver(coded.data(), piece);
            coded.remove_prefix(piece);
        }
    }
    out_ = nullptr;
    return fed || fail();
}

bool BodyDecoder::finish(const Output&)
{
    // Every layer hands out all it can while it is fed, so nothing is left to flush here.
    if (finished_)
        return ok_;
    finished_ = true;
    if (!ok_)
        return false;
    for (const std::unique_ptr<Layer>& layer : layers_) {
        if (!layer->finish())
            return fail();
    }
    return true;
}

std::uint64_t BodyDecoder::decoded_bytes() const
{
    return decoded_;
}

bool BodyDecoder::deliver(const char* data, std::size_t size)
{
    // Checked before the bytes go out, so a bomb stops at its first piece past the limit.
    if (size > limit_ - decoded_)
        return false;
    decoded_ += size;
    return (*out_)(data, size);
}

bool BodyDecoder::fail()
{
    ok_ = false;
    return false;
}

bool decode_whole(std::string_view content_encoding, std::string_view coded, std::size_t limit, std::size_t slack,
                  std::string& out)
{
    out.clear();
    const std::optional<std::vector<Coding>> codings = applied_codings(content_encoding);
    if (!codings)
        return false;
    if (codings->size() == 1 && codings->front() == Coding::gzip) {
        // One gzip member, the usual answer, in one pass at about twice zlib's speed, when its
        // trailer names a size within the limit and it is the whole body; libdeflate checks the
        // size and the CRC-32. Anything else is left to the decoder below.
        const std::uint64_t recorded = expected_size(*codings, coded);
        thread_local const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
            libdeflate_alloc_decompressor());
        if (coded.size() >= 18 && recorded <= limit && decompressor) {
            const auto size = static_cast<std::size_t>(recorded);
            out.resize(size + slack);
            std::size_t used = 0;
            std::size_t made = 0;
            if (libdeflate_gzip_decompress_ex(decompressor.get(), coded.data(), coded.size(), out.data(), size, &used,
                                              &made)
                    == LIBDEFLATE_SUCCESS
                && used == coded.size() && made == size) {
                out.resize(made);
                return true;
            }
            out.clear();
        }
    }
    BodyDecoder decoder(content_encoding, limit);
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected_size(*codings, coded), limit)) + slack);
    const BodyDecoder::Output append = [&out](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    };
    if (!decoder.feed(coded, append) || !decoder.finish(append)) {
        out.clear();
        return false;
    }
    out.reserve(out.size() + slack);
    return true;
}

std::optional<std::string> decode_body(std::string_view content_encoding, std::string_view coded,
                                       std::size_t limit)
{
    std::string body;
    if (!decode_whole(content_encoding, coded, limit, 0, body))
        return std::nullopt;
    return body;
}

}  // namespace venquil::service
