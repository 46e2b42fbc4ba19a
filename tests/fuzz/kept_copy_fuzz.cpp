// A kept catalog document as the cache reads it back from disk: any bytes either give the record
// of a copy of the address asked for, whose body is the rest of the file after its record line,
// or none; never a crash.
#include "catalog/document_cache.h"
#include "fuzz_support.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil;
    const std::string url = "https://s.example/zxx/ndrs/resources/tch_material/part_100.json";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<catalog::KeptRecord> record = catalog::read_kept_record(bytes, url)) {
        VENQUIL_FUZZ_CHECK(record->body_at >= 1 && record->body_at <= size);
        VENQUIL_FUZZ_CHECK(bytes[record->body_at - 1] == '\n');
    }
    return 0;
}
