/*
 * Checks that find_page_links() picks the portal's book page links out of free text. A link counts
 * when its host is the portal's and its contentId has a value, and it ends before quotes,
 * brackets, line breaks or closing punctuation, Chinese marks included.
 */
#include "service/page_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::service {
namespace {

const std::string kPortal = "portal.venquil.com";
const std::string kBook = "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=b1";
const std::string kOther = "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=b2";

// The host must match as a whole, in any case: portal.venquil.com.evil.example begins with the
// portal's name and is still rejected.
TEST(PageLinksTest, FindsEveryPortalPageLinkInATextOnce)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> links;
    } cases[] = {
        {"a bare link", kBook, {kBook}},
        {"chat text around two links", "老师发的：" + kBook + "，还有这本 " + kOther + "。谢谢", {kBook, kOther}},
        {"one per line with CRLF", kBook + "\r\n" + kOther + "\r\n", {kBook, kOther}},
        {"the same link twice", kBook + " " + kBook, {kBook}},
        {"in quotes and brackets", "<a href=\"" + kBook + "\">(" + kOther + ")</a>", {kBook, kOther}},
        {"a full stop after it", "see " + kBook + ".", {kBook}},
        {"upper-case scheme and host", "HTTPS://Portal.Venquil.com/tchMaterial/detail?contentId=b3",
         {"HTTPS://Portal.Venquil.com/tchMaterial/detail?contentId=b3"}},
        {"another host", "https://evil.example/tchMaterial/detail?contentId=b1", {}},
        {"the portal's host as a prefix of another", "https://portal.venquil.com.evil.example/detail?contentId=b1", {}},
        {"no contentId", "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document", {}},
        {"an empty contentId", "https://portal.venquil.com/detail?contentId=", {}},
        {"no link at all", "下载这本书", {}},
        {"a scheme only", "https://", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vector equality also fixes the order of appearance, the dropping of repeats and the
        // spelling: the upper-case link comes back unchanged, not in lower case.
        EXPECT_EQ(find_page_links(c.text, kPortal), c.links);
    }
}

}  // namespace
}  // namespace venquil::service
