/*
 * Runs the catalog load against a local document server and compares the outcome with a tree
 * written as one line of text. A test first hands the server a tag document, a version document
 * naming the book lists, and the lists themselves; the load then fetches them through the shared
 * session, builds the tags and hangs the books under them. Server and session live for the whole
 * suite, so a test depends on having called serve before it loads. The tests go through the entry
 * point that reports failure in a message box, through the helper directly, or, for the tag
 * document alone, through the parser without any server.
 */
#include "catalog/book_list_reader.h"
#include "catalog/resource_helper.h"
#include "catalog_testing.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "document_server.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

using testing::render;

// The load asks for these two paths by itself; a test passes in only the host. They must therefore
// match what the load requests, or even the plainest case would find no documents.
const std::string kHierarchyPath = "/zxx/ndrs/tags/tch_material_tag.json";
const std::string kVersionPath = "/zxx/ndrs/resources/tch_material/version/data_version.json";

// Top T has A (with child B, whose hierarchies is null), E (hierarchy entries naming no tag)
// and N (empty hierarchies); U has none, V an empty map.
const std::string kTags = R"({"hierarchies":[{"children":[
  {"tag_id":"T","tag_name":"Top","hierarchies":[{"children":[
    {"tag_id":"A","tag_name":"Alpha","hierarchies":[{"children":[{"tag_id":"B","tag_name":"Beta","hierarchies":null}]}]},
    {"tag_id":"E","tag_name":"Empty","hierarchies":[{"children":[]}]},
    {"tag_id":"N","tag_name":"None","hierarchies":[]}]}]},
  {"tag_id":"U","tag_name":"Upper","hierarchies":null}]},
  {"children":[{"tag_id":"V","tag_name":"Vee","hierarchies":[{"children":[]}]}]}]})";
// Braces mark a children map, even an empty one. E and V have a hierarchy entry whose children
// list is empty, so they show {}; B and U (null) and N (an empty list) have no map and show none.
// The cases below depend on that difference: a book path through V is skipped, while one through U
// fails the load. V stands beside T and U because the entries of the top-level hierarchies are
// merged into one level.
const std::string kBareTree = "T:Top{A:Alpha{B:Beta},E:Empty{},N:None},U:Upper,V:Vee{}";

// Holds one server and one session for all its tests, so that what a test sees depends on the
// documents it served last.
class ResourceHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new test::DocumentServer;
        session_ = new net::Session(test::test_session_options());
    }
    static void TearDownTestSuite()
    {
        // Taken down in the reverse of the order of creation, so the server is still there while
        // the session that talked to it goes away.
        delete session_;
        delete server_;
    }

    // Serves the tag document, a version document naming /books/0.json.. (or urls as given),
    // and the book lists.
    void serve(const std::string& tags, const std::vector<std::string>& book_lists,
               const std::optional<std::string>& urls = std::nullopt, int status = 200)
    {
        // The status applies to all the documents alike, so a case with 500 answers the tags, the
        // version and the lists with it while their bodies stay good.
        std::map<std::string, test::DocumentServer::Document> documents;
        documents[kHierarchyPath] = {status, tags};
        std::string joined;
        for (std::size_t i = 0; i < book_lists.size(); ++i) {
            const std::string path = "/books/" + std::to_string(i) + ".json";
            documents[path] = {status, book_lists[i]};
            // The lists are joined by commas with none at the end: two lists give the address of
            // /books/0.json, a comma, then that of /books/1.json. Their order here is the order in
            // which their books must appear in the tree.
            joined += (i ? "," : "") + server_->url(path);
        }
        // An explicit urls value replaces the joined addresses altogether; the book lists are
        // still served under their own paths.
        const nlohmann::json version = {{"urls", urls.value_or(joined)}};
        documents[kVersionPath] = {status, version.dump()};
        server_->serve(std::move(documents));
    }

    service::Endpoints endpoints() const
    {
        service::Endpoints e;
        e.file_host = server_->host();
        return e;
    }

    // Static because the suite-wide set-up and tear-down are static functions and have no fixture
    // object to reach.
    static inline test::DocumentServer* server_ = nullptr;
    static inline net::Session* session_ = nullptr;
};

// One book as JSON text, ready to be set between brackets and commas. An empty title means the
// default, so book("1", "x/T/E") renders as [1:b1]; a case that needs a title that is really
// empty, or a field left out, has to write its JSON by hand.
std::string book(const std::string& id, const std::string& path, const std::string& title = "")
{
    // The inner braces around path make an array of one string, whereas the outer pairs, each
    // beginning with a string, make an object.
    nlohmann::json b = {{"id", id}, {"tag_paths", {path}}, {"resource_type_code", "assets_document"}};
    b["title"] = title.empty() ? "b" + id : title;
    return b.dump();
}

// A tag document whose tags nest depth levels deep (one tag a level), and its rendered tree.
std::string nested_tags(int depth)
{
    // Each level opens a list, an entry, its children list and a tag, and leaves that tag's
    // hierarchies value to be filled by the next level. Depth 1 gives
    // {"hierarchies":[{"children":[{"tag_id":"t","tag_name":"n","hierarchies":null}]}]}.
    std::string text = R"({"hierarchies":)";
    for (int level = 0; level < depth; ++level)
        text += R"([{"children":[{"tag_id":"t","tag_name":"n","hierarchies":)";
    text += "null";
    // Closes the tag, the children list, the entry and the hierarchies list, innermost level
    // first.
    for (int level = 0; level < depth; ++level)
        text += "}]}]";
    return text + "}";
}
std::string nested_tree(int depth)
{
    // The innermost tag has null hierarchies and so no braces: depth 3 gives t:n{t:n{t:n}}. The
    // depth must be at least 1, since depth - 1 becomes an unsigned count of closing braces.
    std::string tree = "t:n";
    for (int level = 1; level < depth; ++level)
        tree += "{t:n";
    return tree + std::string(static_cast<std::size_t>(depth - 1), '}');
}

// The cases fill this by position, so one that sets a late field must also spell out those before
// it: the status 500 case repeats kTags and nullopt to get there.
struct Case {
    const char* name;
    std::vector<std::string> book_lists;
    std::optional<std::string> tree;  // nullopt: the load fails
    std::string tags = kTags;
    // With nullopt the addresses of the book lists are used. The text "URL," is a marker that the
    // loop replaces, as the server's address is not known when the table is written.
    std::optional<std::string> urls = std::nullopt;
    int status = 200;
};

TEST_F(ResourceHelperTest, BuildsTheTreeOrFailsAsAWhole)
{
    // How a path is walked: component 0 is not looked up, component 1 must name a top-level tag,
    // component 2 a child of it, and later ones are followed where they name a child and passed
    // over where they don't. For x/T/A/Q/B/Z that is T, A, then Q passed over, B entered, Z passed
    // over, so the book lands in B. Books are placed one after another, and a placed book counts
    // as a child for the paths that follow: x/T/E/Q leads to E until a book Q stands there, then
    // into Q.
    const std::vector<Case> cases = {
        {"empty book lists give the bare tag tree", {"[]", "[]"}, kBareTree},
        {"error status with JSON bodies is read like any answer", {"[]"}, kBareTree, kTags, std::nullopt, 500},
        {"book under a component that names no child of A lands in A",
         {"[" + book("1", "x/T/A/X") + "]"}, "T:Top{A:Alpha{B:Beta,[1:b1]},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"book reaching B, whose children were none, gets B a map",
         {"[" + book("1", "x/T/A/B") + "]"}, "T:Top{A:Alpha{B:Beta{[1:b1]}},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"components naming no child are passed over",
         {"[" + book("1", "x/T/A/Q/B/Z") + "]"}, "T:Top{A:Alpha{B:Beta{[1:b1]}},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"book at a tag with an empty map", {"[" + book("1", "x/T/E") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b1]},N:None},U:Upper,V:Vee{}"},
        {"empty tag_paths skips the book", {R"([{"id":"1","tag_paths":[]}])"}, kBareTree},
        {"component 2 no child of the top node skips the book", {"[" + book("1", "x/T/Z/A") + "]"}, kBareTree},
        {"top node with an empty map skips the book", {"[" + book("1", "x/V/A") + "]"}, kBareTree},
        {"only the first tag path places a book",
         {R"([{"id":"1","title":"b1","tag_paths":["x/T/A","x/T/A/B"]}])"},
         "T:Top{A:Alpha{B:Beta,[1:b1]},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"display names: title even empty, else name, else from the id",
         {R"([{"id":"1","title":"","name":"n1","tag_paths":["x/T/E"]},{"id":"2","name":"n2","tag_paths":["x/T/E"]},
              {"id":"3","tag_paths":["x/T/E"]},{"id":4,"tag_paths":["x/T/E"]}])"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:],[2:n2],[3:(未知电子课本 3)],[4:(未知电子课本 4)]},N:None},U:Upper,V:Vee{}"},
        {"a repeated id at one node keeps its first place and the later object",
         {"[" + book("1", "x/T/E", "first") + "," + book("2", "x/T/E") + "]", "[" + book("1", "x/T/E", "later") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:later],[2:b2]},N:None},U:Upper,V:Vee{}"},
        {"one id at two nodes gives two entries", {"[" + book("1", "x/T/E") + "," + book("1", "x/T/A/B") + "]"},
         "T:Top{A:Alpha{B:Beta{[1:b1]}},E:Empty{[1:b1]},N:None},U:Upper,V:Vee{}"},
        {"books follow the order of urls and of each array",
         {"[" + book("2", "x/T/E") + "]", "[" + book("1", "x/T/E") + "," + book("3", "x/T/E") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[2:b2],[1:b1],[3:b3]},N:None},U:Upper,V:Vee{}"},
        {"tags and books share one key space", {"[" + book("B", "x/T/A/X", "bookB") + "]"},
         "T:Top{A:Alpha{[B:bookB]},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"a repeated tag_id replaces the node in its first place",
         {"[]"}, "T:Top2,U:Upper",
         R"({"hierarchies":[{"children":[{"tag_id":"T","tag_name":"Top","hierarchies":null},
             {"tag_id":"U","tag_name":"Upper","hierarchies":null}]},
             {"children":[{"tag_id":"T","tag_name":"Top2","hierarchies":null}]}]})"},
        {"a book list with a byte-order mark is read like any other", {"\xEF\xBB\xBF[" + book("1", "x/T/E") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b1]},N:None},U:Upper,V:Vee{}"},
        {"of a repeated field the last one counts",
         {R"([{"id":"1","title":"a","tag_paths":["x/T/A"],"title":"b","tag_paths":["x/T/E"]}])"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b]},N:None},U:Upper,V:Vee{}"},
        {"a title that is not text is shown as its JSON form",
         {R"([{"id":1.5e1,"title":{"zh":"数学"},"tag_paths":["x/T/E"]},{"id":-2,"title":null,"tag_paths":["x/T/E"]}])"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[15.0:{\"zh\":\"数学\"}],[-2:null]},N:None},U:Upper,V:Vee{}"},
        {"a path ending at a book makes it a node holding the new book",
         {"[" + book("1", "x/T/E") + "," + book("2", "x/T/E/1") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b1]{[2:b2]}},N:None},U:Upper,V:Vee{}"},

        {"a book whose key a path names changes where that path leads for the books after it",
         {"[" + book("A", "x/T/E/Q") + "," + book("Q", "x/T/E") + "]", "[" + book("C", "x/T/E/Q") + "]"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[A:bA],[Q:bQ]{[C:bC]}},N:None},U:Upper,V:Vee{}"},
        {"a book that replaces a tag on a path leads that path to the book",
         {"[" + book("X", "x/T/A/B") + "," + book("B", "x/T/A") + "," + book("Y", "x/T/A/B") + "]"},
         "T:Top{A:Alpha{[B:bB]{[Y:bY]}},E:Empty{},N:None},U:Upper,V:Vee{}"},
        {"white space anywhere between books is allowed",
         {" \n[ \t" + book("1", "x/T/E") + " ,\r\n " + book("2", "x/T/E") + " ] \n", " [ ] "},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b1],[2:b2]},N:None},U:Upper,V:Vee{}"},
        // The book lists' reader takes integers of up to 64 bits where it reads a number (the
        // service sends no others); a field it does not read is passed over whatever it holds.
        {"an id beyond 64 bits fails the load",
         {R"([{"id":123456789012345678901234567890,"title":"b1","tag_paths":["x/T/E"]}])"}, std::nullopt},
        {"a field the program does not read is passed over",
         {R"([{"id":"1","title":"b1","tag_paths":["x/T/E"],"n":123456789012345678901234567890}])"},
         "T:Top{A:Alpha{B:Beta},E:Empty{[1:b1]},N:None},U:Upper,V:Vee{}"},

        {"a comma before the first book", {"[," + book("1", "x/T/E") + "]"}, std::nullopt},
        {"a comma after the last book", {"[" + book("1", "x/T/E") + ",]"}, std::nullopt},
        {"two books without a comma between", {"[" + book("1", "x/T/E") + " " + book("2", "x/T/E") + "]"},
         std::nullopt},
        {"text after the book list", {"[" + book("1", "x/T/E") + "] x"}, std::nullopt},
        {"a book list that ends early", {"[" + book("1", "x/T/E")}, std::nullopt},
        {"a book that ends early", {R"([{"id":"1","title":"b1","tag_paths":["x/T/E"])"}, std::nullopt},
        {"top node without children", {"[" + book("1", "x/U/A") + "]"}, std::nullopt},
        {"path of two components", {"[" + book("1", "x/T") + "]"}, std::nullopt},
        {"component 1 names no top-level tag", {"[" + book("1", "x/Q/A") + "]"}, std::nullopt},
        {"a failing book after good ones fails everything", {"[" + book("1", "x/T/E") + "]", "[" + book("2", "x/Q/A") + "]"},
         std::nullopt},
        {"book without tag_paths", {R"([{"id":"1","title":"t"}])"}, std::nullopt},
        {"book without id", {R"([{"title":"t","tag_paths":["x/T/E"]}])"}, std::nullopt},
        {"book list that is an object", {R"({"id":"1"})"}, std::nullopt},
        {"book list holding a non-object", {R"([1])"}, std::nullopt},
        {"book list that is not JSON", {"<html>"}, std::nullopt},
        {"book list with a broken object after good ones", {"[" + book("1", "x/T/E") + R"(,{"id":"2",])"},
         std::nullopt},
        {"book with a tag path that is not text", {R"([{"id":"1","tag_paths":[7]}])"}, std::nullopt},
        {"book with an id that is a list", {R"([{"id":["1"],"tag_paths":["x/T/E"]}])"}, std::nullopt},
        {"trailing comma in urls", {"[]"}, std::nullopt, kTags, "URL,"},
        {"empty top-level hierarchies", {"[]"}, std::nullopt, R"({"hierarchies":[]})"},
        {"null top-level hierarchies", {"[]"}, std::nullopt, R"({"hierarchies":null})"},
        {"missing hierarchies", {"[]"}, std::nullopt, R"({})"},
        {"tag without tag_name", {"[]"}, std::nullopt,
         R"({"hierarchies":[{"children":[{"tag_id":"T","hierarchies":null}]}]})"},
        {"tag without hierarchies", {"[]"}, std::nullopt,
         R"({"hierarchies":[{"children":[{"tag_id":"T","tag_name":"Top"}]}]})"},
        {"hierarchy entry without children", {"[]"}, std::nullopt, R"({"hierarchies":[{}]})"},
        {"tag hierarchy that is not JSON", {"[]"}, std::nullopt, "not json"},
        {"tags 64 levels deep", {"[]"}, nested_tree(64), nested_tags(64)},
        {"tags 65 levels deep", {"[]"}, std::nullopt, nested_tags(65)},
        {"tags 30,000 levels deep fail without a crash", {"[]"}, std::nullopt, nested_tags(30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> urls = c.urls;
        // The address before the comma is served and holds a good empty list, so the empty piece
        // after the comma is all that can fail this load.
        if (urls && *urls == "URL,")
            urls = server_->url("/books/0.json") + ",";
        serve(c.tags, c.book_lists, urls, c.status);
        // New for each case, so that the boxes counted below come from this load alone.
        test::ScriptedDialogs dialogs;
        const ResourceMap catalog = load_resource_list(*session_, endpoints(), dialogs);
        // There is no partial result: a load gives the complete tree and no box, or an empty
        // catalog and exactly one box, even when good books came before the bad one.
        if (c.tree) {
            EXPECT_EQ(render(catalog), *c.tree);
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            EXPECT_TRUE(catalog.empty()) << render(catalog);
            // Guards the indexing below. As an ASSERT it also leaves the test body, so the cases
            // after a failing one here are not run.
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("警告"));
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("获取资源列表失败，请手动填写资源链接，或重新打开本程序"));
        }
        EXPECT_EQ(server_->auth_headers_seen(), 0) << "catalog documents are asked for without the token";
    }
}

TEST_F(ResourceHelperTest, BookEntriesKeepTheirIdTypeAndDisplayName)
{
    // The object carries three candidates for the name: title, name and a display_name of its own.
    // The title must win, and it must also replace the "old" that display_name was sent with.
    serve(kTags, {R"([{"id":"1","title":"数学","name":"n","display_name":"old","tag_paths":["x/T/E"],
                       "resource_type_code":"assets_document","extra":{"k":[1,2]}}])"});
    const ResourceMap catalog = resource_helper(*session_, endpoints()).fetch_resource_list();
    // T and E both have a children map in kTags, which is what lets the lookups be chained; the
    // last result alone is checked before use.
    const resource_node* book = catalog.find("T")->children->find("E")->children->find("1");
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(book->is_book());
    EXPECT_EQ(book->display_name, "数学");
    EXPECT_EQ(book->field("display_name"), "数学");
    EXPECT_EQ(book->field("id"), "1");
    EXPECT_EQ(book->field("resource_type_code"), "assets_document");
}

TEST_F(ResourceHelperTest, EachBookIsReadWhateverItsStringsHold)
{
    // Quotes, backslashes, brackets and commas inside strings must not cut a book's object short
    // or run it into its neighbour.
    serve(kTags, {R"( [ {"id":"1","title":"a \"}, {\\","tag_paths":["x/T/E"],"note":"],[{"} ,
                       {"id":"2","title":"b\\","tag_paths":["x/T/E"],"resource_type_code":"r2"},{"id":"3",
                       "title":"c","tag_paths":["x/T/E"],"deep":[[{"x":"\\\""}]]} ] )"});
    const ResourceMap catalog = resource_helper(*session_, endpoints()).fetch_resource_list();
    const ResourceMap& level = *catalog.find("T")->children->find("E")->children;
    // Checked first because the lookups below use their results directly; a count other than 3
    // would mean that two books ran together or one was cut.
    ASSERT_EQ(level.size(), 3u);
    EXPECT_EQ(level.find("1")->display_name, "a \"}, {\\");
    // The two backslashes are one escaped backslash, so the quote after them does end the string.
    // Reading it as an escaped quote would swallow the fields that follow.
    EXPECT_EQ(level.find("2")->display_name, "b\\");
    EXPECT_EQ(level.find("2")->field("resource_type_code"), "r2");
    EXPECT_EQ(level.find("3")->display_name, "c");
    EXPECT_EQ(level.find("3")->field("id"), "3");
}

// A service that can't be reached ends like a bad document does: an empty catalog and one box. The
// shared server is still running but is not asked, because the endpoints name another port.
TEST_F(ResourceHelperTest, UnreachableServiceFailsTheLoad)
{
    service::Endpoints e;
    e.file_host = "127.0.0.1:" + std::to_string(test::unused_port());
    test::ScriptedDialogs dialogs;
    EXPECT_TRUE(load_resource_list(*session_, e, dialogs).empty());
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// Calls the parser on text directly, so it needs neither the fixture nor a server. A null result
// means there is no list at all, which at the top level fails the load; an empty map means there
// are entries but no tags in them.
TEST(TagDocumentTest, EmptyOrNullListsAreNone)
{
    EXPECT_EQ(read_tag_document(R"({"hierarchies":null})"), nullptr);
    EXPECT_EQ(read_tag_document(R"({"hierarchies":[]})"), nullptr);
    // Two entries, both without tags, still give a single map, the same distinction that shows E
    // with {} and N without.
    const auto map = read_tag_document(R"({"hierarchies":[{"children":[]},{"children":[]}]})");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->empty());
}

}  // namespace
}  // namespace venquil::catalog
