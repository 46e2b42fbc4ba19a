/*
 * Drives SelectionCascade with menus that only record what they are given, and checks what a user
 * would see. Setting a variable runs the cascade's handler at once: a tag chosen before the last
 * selector refills the next menu and clears the later ones, and a book with a type code appends a
 * link through the callback. After a choice, the tests compare all eight values, the menus and the
 * new links with a table. choose_path, which jumps to an entry, is held to the same results as the
 * clicks that lead there.
 */
#include "catalog/selection_cascade.h"
#include "catalog_testing.h"
#include "service/endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

// Flattens a list for comparison. An empty list gives "", which is how a menu without entries
// reads below, as against "---" for one that holds just the placeholder.
std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

// A menu that remembers its entries, as the widget's menu would show them.
struct fake_menu final : OptionMenu {
    void replace_entries(const std::vector<std::string>& labels) override
    {
        entries = labels;
        // Counts rebuilds by the cascade only: the create_selectors callback stores the first
        // entries without passing here, so the count is still 0 after construction.
        ++replaced;
    }
    std::vector<std::string> entries;
    int replaced = 0;
};

// Compared as text with the links the cascade makes from default Endpoints, so the order of the
// parameters counts too.
std::string link(const std::string& type, const std::string& id)
{
    return "https://portal.venquil.com/tchMaterial/detail?contentType=" + type + "&contentId=" + id
        + "&catalogType=tchMaterial&subCatalog=tchMaterial";
}

class SelectionHandlerTest : public ::testing::Test {
protected:
    // cascade_ has to stay the last member: it is built from catalog_ and endpoints_, and its
    // callbacks write to links and menus_. Members are built in order of declaration, not in the
    // order written here.
    explicit SelectionHandlerTest(ResourceMap catalog = testing::small_catalog())
        : catalog_(std::move(catalog)), cascade_(catalog_, endpoints_, [this](const std::string& l) { links.push_back(l); })
    {
        // The cascade gets back a pointer to the fixture's menu and rebuilds that menu through it
        // later.
        cascade_.create_selectors([this](std::size_t i, const std::vector<std::string>& entries) {
            menus_[i].entries = entries;
            return &menus_[i];
        });
    }

    // Chooses an entry of selector i's menu, as the user would; the label must be offered.
    void choose(std::size_t i, const std::string& label)
    {
        const auto& entries = menus_[i].entries;
        // Keeps a test from setting a value the user could not pick. ASSERT leaves only this
        // function, so the calling test goes on.
        ASSERT_NE(std::find(entries.begin(), entries.end(), label), entries.end()) << label << " not in " << i;
        cascade_.variables[i].set(label);
    }
    std::string values() const
    {
        std::vector<std::string> v;
        for (const auto& variable : cascade_.variables)
            v.push_back(variable.get());
        return join(v);
    }
    std::string menu(std::size_t i) const { return join(menus_[i].entries); }

    service::Endpoints endpoints_;
    ResourceMap catalog_;
    std::vector<std::string> links;
    fake_menu menus_[kSelectorCount];
    SelectionCascade cascade_;
};

TEST_F(SelectionHandlerTest, ConstructionRunsTheHandlerAndChangesNothing)
{
    EXPECT_EQ(join(cascade_.options[0]), "---,小学,初中");
    for (std::size_t i = 1; i < kSelectorCount; ++i)
        EXPECT_EQ(join(cascade_.options[i]), "---");
    EXPECT_EQ(values(), "---,---,---,---,---,---,---,---");
    // The first menu is shown without the placeholder that options[0] starts with, and menus 1 to
    // 7 start with nothing at all although their options hold "---". Once the cascade rebuilds one
    // of those menus, the placeholder appears in it, as the tables below show.
    EXPECT_EQ(menu(0), "小学,初中");
    for (std::size_t i = 0; i < kSelectorCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menus_[i].replaced, 0);
        if (i > 0) {
            EXPECT_EQ(menu(i), "");
        }
    }
    EXPECT_EQ(cascade_.drops.size(), kSelectorCount);
    EXPECT_FALSE(cascade_.event_flag);
    EXPECT_TRUE(links.empty());
}

// One choice and the whole visible state after it, so that a step also catches changes in
// selectors it should have left alone.
struct Step {
    std::size_t selector;
    const char* label;
    const char* values;              // all eight values afterwards
    std::vector<const char*> menus;  // menus of selectors 1..7 afterwards
    // Links appended by this step alone; empty when the choice is a tag, the placeholder or a book
    // without a type code.
    std::vector<std::string> new_links;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

TEST_F(SelectionHandlerTest, ChoicesCascadeAsTheUserSeesThem)
{
    // The entries under 数学. The second --- is a tag of that name and not the placeholder, and 同名
    // is both a tag and a book; choosing the label gives the tag.
    const char* math = "---,一年级,无子,空,---,同名,同名";
    const char* grade = "---,上册,下册,无类型,空值";
    // Steps build on each other. In the last scenario, 无码书 in selector 4 cuts selector 5's menu
    // down to --- and then, for want of a type code, the handling ends, so the later values 六, 七
    // and 八标签 remain. A book with a code, such as 七书 in selector 6, goes on to set the value after
    // it to --- and appends its link.
    const std::vector<Scenario> scenarios = {
        {"a tag at each level, then books with and without a type code",
         {{0, "小学", "小学,---,---,---,---,---,---,---", {"---,数学", "---", "---", "---", "---", "---", "---"}, {}},
          {1, "数学", "小学,数学,---,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}},
          {2, "一年级", "小学,数学,一年级,---,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"}, {}},
          {3, "上册", "小学,数学,一年级,上册,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"},
           {link("assets_document", "b1")}},
          {3, "上册", "小学,数学,一年级,上册,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"},
           {link("assets_document", "b1")}},
          {3, "下册", "小学,数学,一年级,下册,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"},
           {link("assets_document", "b2")}},
          {3, "空值", "小学,数学,一年级,空值,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"},
           {link("assets_document", "b4")}},
          {3, "无类型", "小学,数学,一年级,无类型,---,---,---,---", {"---,数学", math, grade, "---", "---", "---", "---"}, {}},
          // The tag already shown, chosen again: the next selector is rebuilt, later ones cleared.
          {1, "数学", "小学,数学,---,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}}}},
        {"tags without entries, a tag named ---, and a tag hiding a book of its name",
         {{0, "小学", "小学,---,---,---,---,---,---,---", {"---,数学", "---", "---", "---", "---", "---", "---"}, {}},
          {1, "数学", "小学,数学,---,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}},
          {2, "无子", "小学,数学,无子,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}},
          {2, "空", "小学,数学,空,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}},
          {2, "同名", "小学,数学,同名,---,---,---,---,---", {"---,数学", math, "---,标签内", "---", "---", "---", "---"}, {}},
          {3, "标签内", "小学,数学,同名,标签内,---,---,---,---", {"---,数学", math, "---,标签内", "---", "---", "---", "---"},
           {link("assets_document", "bs")}},
          {2, "---", "小学,数学,---,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"}, {}}}},
        {"eight levels deep; the last selector only appends; a failing book keeps later choices",
         {{0, "初中", "初中,---,---,---,---,---,---,---", {"---,二", "---", "---", "---", "---", "---", "---"}, {}},
          {1, "二", "初中,二,---,---,---,---,---,---", {"---,二", "---,三", "---", "---", "---", "---", "---"}, {}},
          {2, "三", "初中,二,三,---,---,---,---,---", {"---,二", "---,三", "---,四", "---", "---", "---", "---"}, {}},
          {3, "四", "初中,二,三,四,---,---,---,---", {"---,二", "---,三", "---,四", "---,五,无码书", "---", "---", "---"}, {}},
          {4, "五", "初中,二,三,四,五,---,---,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---", "---"}, {}},
          {5, "六", "初中,二,三,四,五,六,---,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---"}, {}},
          {6, "七", "初中,二,三,四,五,六,七,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---,八书,八标签"}, {}},
          {7, "八书", "初中,二,三,四,五,六,七,八书",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---,八书,八标签"},
           {link("assets_document", "b8")}},
          {7, "八书", "初中,二,三,四,五,六,七,八书",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---,八书,八标签"},
           {link("assets_document", "b8")}},
          {7, "八标签", "初中,二,三,四,五,六,七,八标签",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---,八书,八标签"}, {}},
          // A book without a type code in selector 4: only selector 5's menu has changed.
          {4, "无码书", "初中,二,三,四,无码书,六,七,八标签",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---", "---,七,七书", "---,八书,八标签"}, {}},
          {4, "五", "初中,二,三,四,五,---,---,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---", "---"}, {}},
          {5, "六", "初中,二,三,四,五,六,---,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---"}, {}},
          {6, "七书", "初中,二,三,四,五,六,七书,---",
           {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---"},
           {link("assets_video", "b7")}},
          {2, "---", "初中,二,---,---,---,---,---,---", {"---,二", "---,三", "---", "---", "---", "---", "---"}, {}},
          {0, "小学", "小学,---,---,---,---,---,---,---", {"---,数学", "---", "---", "---", "---", "---", "---"}, {}}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Back to the start state, as a fresh window would be.
        cascade_.variables[0].set("---");
        // The reset above runs the handler as well, so links is emptied after it. The scenarios
        // share one cascade, and these two lines are what separates them.
        links.clear();
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(std::to_string(step.selector) + " " + step.label);
            const std::size_t before = links.size();
            choose(step.selector, step.label);
            EXPECT_EQ(values(), step.values);
            EXPECT_EQ(menu(0), "小学,初中");
            for (std::size_t i = 1; i < kSelectorCount; ++i)
                EXPECT_EQ(menu(i), step.menus[i - 1]) << "selector " << i;
            // Looks only at what this step added: choosing 上册 twice makes links grow to two, yet
            // each step must see one.
            EXPECT_EQ(std::vector<std::string>(links.begin() + static_cast<long>(before), links.end()), step.new_links);
            // Must be false again after each choice, also after a book whose handling ended early.
            EXPECT_FALSE(cascade_.event_flag);
        }
    }
}

// The entries from the top-level tag down to the entry under key.
bool find_path(const ResourceMap& level, const std::string& key, std::vector<const ResourceMap::Entry*>& path)
{
    // Depth first. An entry is pushed before it is tested, so on success path holds the way down
    // with the match at its end; for b1 that is 小学, 数学, 一年级, 上册. key is an id, not the label shown
    // in a menu.
    for (const auto& entry : level) {
        path.push_back(&entry);
        if (entry.key == key || (entry.node->children && find_path(*entry.node->children, key, path)))
            return true;
        // Taken off when neither the entry nor its subtree matches, so a false result leaves path
        // as it was.
        path.pop_back();
    }
    return false;
}

// Checks choose_path twice: against the written table and, where clicks can reach the book,
// against the state that those clicks leave. Rows without clicks have only the table.
TEST_F(SelectionHandlerTest, ChoosingAPathActsAsTheChoicesInOrder)
{
    const char* grade = "---,上册,下册,无类型,空值";
    const char* math = "---,一年级,无子,空,---,同名,同名";
    const struct {
        const char* key;
        std::vector<const char*> clicks;  // the same choice made in the menus; empty when none reaches it
        const char* values;
        std::vector<const char*> menus;  // selectors 1..7
        std::vector<std::string> new_links;
    } cases[] = {
        {"b1", {"小学", "数学", "一年级", "上册"}, "小学,数学,一年级,上册,---,---,---,---",
         {"---,数学", math, grade, "---", "---", "---", "---"}, {link("assets_document", "b1")}},
        {"b3", {"小学", "数学", "一年级", "无类型"}, "小学,数学,一年级,无类型,---,---,---,---",
         {"---,数学", math, grade, "---", "---", "---", "---"}, {}},
        {"bs", {"小学", "数学", "同名", "标签内"}, "小学,数学,同名,标签内,---,---,---,---",
         {"---,数学", math, "---,标签内", "---", "---", "---", "---"}, {link("assets_document", "bs")}},
        {"b8", {"初中", "二", "三", "四", "五", "六", "七", "八书"}, "初中,二,三,四,五,六,七,八书",
         {"---,二", "---,三", "---,四", "---,五,无码书", "---,六", "---,七,七书", "---,八书,八标签"},
         {link("assets_document", "b8")}},
        // A book hidden by a tag of its name: its selector shows the name as after choosing a
        // book there, and its own link is appended.
        {"s2", {}, "小学,数学,同名,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"},
         {link("assets_document", "s2")}},
        // Under a tag named "---": the selectors stop above it.
        {"bd", {}, "小学,数学,---,---,---,---,---,---", {"---,数学", math, "---", "---", "---", "---", "---"},
         {link("assets_document", "bd")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<const ResourceMap::Entry*> path;
        ASSERT_TRUE(find_path(catalog_, c.key, path));
        std::vector<std::string> clicked_menus;
        std::vector<std::string> clicked_links;
        std::string clicked_values;
        if (!c.clicks.empty()) {
            cascade_.variables[0].set("---");
            links.clear();
            for (std::size_t i = 0; i < c.clicks.size(); ++i)
                choose(i, c.clicks[i]);
            // Copied now, since choose_path below works on the same cascade and overwrites this
            // state.
            clicked_values = values();
            for (std::size_t i = 1; i < kSelectorCount; ++i)
                clicked_menus.push_back(menu(i));
            clicked_links = links;
        }

        // From another place in the tree, as after earlier choices.
        cascade_.variables[0].set("初中");
        cascade_.variables[1].set("二");
        // From here on only choose_path can append, so the intermediate tags of the path must not
        // add links of their own.
        links.clear();
        cascade_.choose_path(path);
        EXPECT_EQ(values(), c.values);
        // For the hidden book s2, selector 3 has nothing to offer after 同名, where a click on 同名
        // would open the tag and offer 标签内.
        for (std::size_t i = 1; i < kSelectorCount; ++i)
            EXPECT_EQ(menu(i), c.menus[i - 1]) << "selector " << i;
        EXPECT_EQ(links, c.new_links);
        EXPECT_FALSE(cascade_.event_flag);
        if (!c.clicks.empty()) {
            EXPECT_EQ(values(), clicked_values);
            for (std::size_t i = 1; i < kSelectorCount; ++i)
                EXPECT_EQ(menu(i), clicked_menus[i - 1]) << "selector " << i;
            EXPECT_EQ(links, clicked_links);
        }
    }
}

TEST(SelectionHandlerEmptyCatalogTest, OffersNothing)
{
    // Declared ahead of the cascade that is built from them, so both outlive it.
    const ResourceMap empty;
    const service::Endpoints endpoints;
    int appended = 0;
    SelectionCascade cascade(empty, endpoints, [&](const std::string&) { ++appended; });
    fake_menu menus[kSelectorCount];
    cascade.create_selectors([&](std::size_t i, const std::vector<std::string>& entries) {
        menus[i].entries = entries;
        return &menus[i];
    });
    EXPECT_TRUE(menus[0].entries.empty());
    // A value that names nothing in the catalog ends the handling quietly.
    cascade.variables[0].set("不存在");
    // The selectors before this one hold no valid choice either, and still there must be no
    // exception and no link.
    cascade.variables[7].set("不存在");
    EXPECT_EQ(appended, 0);
    EXPECT_EQ(menus[1].replaced, 0);
}

// Separates a type code that is present but empty from one that is not there. "", null, 0 and
// false all become assets_document, so such a book can still get a link. Without the key the call
// throws and the choice brings no link, as with 无类型 in the scenarios above.
TEST(ResourceTypeTest, EmptyCodesBecomeTheDocumentType)
{
    const struct {
        const char* fields;
        const char* type;  // nullptr: no type, the handling ends
    } cases[] = {
        {R"({"resource_type_code":"assets_video"})", "assets_video"},
        {R"({"resource_type_code":""})", "assets_document"},
        {R"({"resource_type_code":null})", "assets_document"},
        {R"({"resource_type_code":0})", "assets_document"},
        {R"({"resource_type_code":false})", "assets_document"},
        {R"({})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const resource_node book = resource_node::book("b", nlohmann::json::parse(c.fields));
        if (c.type)
            EXPECT_EQ(resource_type_of(book), c.type);
        else
            EXPECT_ANY_THROW(resource_type_of(book));
    }
    // A tag carries no book fields and so has no type either; which exception is thrown is left
    // open.
    EXPECT_ANY_THROW(resource_type_of(resource_node::tag("t", nullptr)));
}

}  // namespace
}  // namespace venquil::catalog
