// A kept catalog document as the cache reads it back from disk: any bytes either give a copy
// of the address asked for, whose body is the file's last bytes as its record describes them,
// or none; never a crash.
#include "catalog/document_cache.h"
#include "fuzz_support.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil;
    const std::string url = "https://s.example/zxx/ndrs/resources/tch_material/part_100.json";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<catalog::CachedDocument> copy = catalog::read_kept_copy(bytes, url)) {
        VENQUIL_FUZZ_CHECK(copy->body.size() < size);
        VENQUIL_FUZZ_CHECK(bytes.substr(size - copy->body.size()) == copy->body);
        VENQUIL_FUZZ_CHECK(bytes[size - copy->body.size() - 1] == '\n');
    }
    return 0;
}
