/*
 * Compresses test bodies with zlib, either one string at once or a long run of zeros fed block by
 * block. Both ways pick the wrapper from the coding's name, push the input through one Deflater
 * and move its collected output out. The final piece of input must be flagged as last, since that
 * ends the stream.
 */
#include "compression.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace venquil::test {

namespace {

// Window bits: 15 + 16 writes a gzip wrapper, plain 15 the zlib one that HTTP calls deflate.
int window_bits_of(const std::string& coding)
{
    if (coding == "gzip")
        return 15 + 16;
    if (coding == "deflate")
        return 15;
    throw std::invalid_argument("unknown coding " + coding);
}

class Deflater {
public:
    Deflater(int window_bits, int level)
    {
        // stream_ is zeroed before this runs, which gives zlib its default allocators.
        if (deflateInit2(&stream_, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void feed(const char* data, std::size_t size, bool last)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        char buffer[65536];
        int code = Z_OK;
        // A full buffer may mean more output is waiting, so deflate runs again; on the last piece
        // it goes on until the trailer is out.
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            code = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || (last && code != Z_STREAM_END));
    }
    std::string out;

private:
    z_stream stream_{};
};

}  // namespace

std::string compress(const std::string& body, const std::string& coding)
{
    Deflater deflater(window_bits_of(coding), Z_BEST_COMPRESSION);
    deflater.feed(body.data(), body.size(), true);
    return std::move(deflater.out);
}

std::string gzip_of_zeros(std::size_t size)
{
    // Level 4 is the fastest to shrink zeros a thousandfold.
    Deflater deflater(window_bits_of("gzip"), 4);
    const std::vector<char> zeros(std::size_t{1} << 20, '\0');
    while (size > 0) {
        // For 2.5 MiB the pieces are 1, 1 and 0.5 MiB; size drops before the feed, so it is 0
        // exactly on the third.
        const std::size_t piece = std::min(size, zeros.size());
        size -= piece;
        deflater.feed(zeros.data(), piece, size == 0);
    }
    return std::move(deflater.out);
}

}  // namespace venquil::test
