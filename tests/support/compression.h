#pragma once

#include <cstddef>
#include <string>

namespace venquil::test {

// A body in the Content-Encoding a test serves: "gzip" or "deflate" (zlib format).
std::string compress(const std::string& body, const std::string& coding);

// gzip of size zero bytes, made without holding them: a compression bomb of about size / 1000 bytes.
std::string gzip_of_zeros(std::size_t size);

}  // namespace venquil::test
