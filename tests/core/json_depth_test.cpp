// Documents nested deeper than any of ours: refused by the depth check and by every reader of
// what comes from the service or from the program's own files, however well formed otherwise.
// Before the check, a copy or a dump of such a document ran out of stack.
#include "catalog/book_list_reader.h"
#include "catalog/document_cache.h"
#include "catalog/resource_helper.h"
#include "core/json_depth.h"
#include "downloads/history_store.h"
#include "downloads/resume_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace venquil::core {
namespace {

// A list of levels lists, one inside the other.
std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonDepthTest, CountsTheDeepestListOrObject)
{
    const struct {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"a scalar", "12", true},
        {"an object of lists", R"({"a":[1,{"b":[]}],"c":{}})", true},
        {"as deep as allowed", nested(kMaxJsonDepth), true},
        {"a level more", nested(kMaxJsonDepth + 1), false},
        {"objects a level more", std::string(kMaxJsonDepth + 1, '{') + std::string(kMaxJsonDepth + 1, '}'), false},
        {"brackets inside a string", "[\"" + std::string(5000, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(5000, '{') + "\"]", true},
        {"an escaped backslash does", "[\"\\\\\"," + nested(kMaxJsonDepth) + "]", false},
        {"two hundred thousand levels", nested(200000), false},
        {"deep siblings, each within", "[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_depth_within(c.text), c.within);
        EXPECT_EQ(parse_json(c.text).is_discarded(), !c.within);
    }
}

// Each reader, given a document it would take but for one field nested 200,000 levels deep
// (400 KB; the cache's record line is capped at 64 KB, so its field is 30,000 levels deep).
TEST(JsonDepthTest, EveryReaderRefusesADocumentNestedTooDeeply)
{
    const std::string deep = nested(200000);
    const std::string entry = R"({"save_path":"/tmp/a.pdf","url":"https://x/a.pdf","etag":"\"v1\"","last_modified":"",)"
                              R"("total_size":10,"state":"partial","part_path":"/tmp/a.pdf.part","bytes_on_disk":5)";
    const std::string row = R"({"page_link":"https://portal/x?contentId=1","state":"finished")";
    const std::string record = R"({"url":"u","etag":"e","last_modified":"","size":0,"crc32":0)";
    const std::string book = R"({"id":"1","tag_paths":["root/a/b"],"title":)";
    const struct {
        const char* name;
        std::function<bool(const std::string& field)> reads;  // with field as one more value
    } readers[] = {
        {"resume index",
         [&](const std::string& field) {
             return !downloads::read_resume_entries(R"({"format":1,"entries":[)" + entry + ",\"x\":" + field + "}]}").empty();
         }},
        {"download history",
         [&](const std::string& field) {
             return !downloads::parse_history(R"({"format":1,"rows":[)" + row + ",\"x\":" + field + "}]}").empty();
         }},
        {"kept copy's record",
         [&](const std::string& field) {
             const std::string line = record + ",\"x\":" + (field.size() > 1000 ? nested(30000) : field) + "}\n";
             return catalog::read_kept_record(line, "u").has_value();
         }},
        {"catalog document",
         [&](const std::string& field) {
             try {
                 return !catalog::parse_document("{\"x\":" + field + "}").is_discarded();
             } catch (const catalog::CatalogError&) {
                 return false;
             }
         }},
        {"book list, a title that is not text",
         [&](const std::string& field) {
             try {
                 return catalog::read_book_list("[" + book + field + "}]").books.size() == 1;
             } catch (const catalog::CatalogError&) {
                 return false;
             }
         }},
        {"tag document",
         [&](const std::string& field) {
             try {
                 return catalog::read_tag_document(R"({"x":)" + field + R"(,"hierarchies":null})") == nullptr;
             } catch (const catalog::CatalogError&) {
                 return false;
             }
         }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        EXPECT_TRUE(reader.reads("[[1]]")) << "the document without its deep field is read";
        EXPECT_FALSE(reader.reads(deep));
    }
}

}  // namespace
}  // namespace venquil::core
