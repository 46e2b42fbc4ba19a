/*
 * Checks which portal page links find_page_links returns for a given text and portal host. A table
 * of short texts fixes what counts as a link and where it ends, and a bulk text fixes the cost
 * when links run to a million. Both tests expect the links in order of first appearance, each
 * once.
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

TEST(PageLinksTest, FindsEveryPortalPageLinkInATextOnce)
{
    // A row pairs a text with the exact links expected, in order; an empty list means nothing may
    // be found. The upper-case row expects its link back as written, though its host differs in
    // case from kPortal.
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
        // EXPECT, not ASSERT, so one failing row doesn't keep the later ones from running.
        EXPECT_EQ(find_page_links(c.text, kPortal), c.links);
    }
}

// A drop of a million links: each is looked for once, in one pass (about a second). Finding
// the earlier copies by walking the links found so far takes 22 s for 200,000 links here and
// some nine minutes for these, far beyond the test's time.
TEST(PageLinksTest, AMillionLinksAreFoundInOnePass)
{
    constexpr int kLinks = 1000000;
    // Ends at the id, so link 1 is a prefix of link 12 and only the newline after it ends it.
    const std::string prefix = "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=";
    std::string text;
    for (int i = 0; i < kLinks; ++i)
        text += prefix + std::to_string(i) + "\n";
    text += prefix + "0\n" + prefix + std::to_string(kLinks - 1) + "\n";  // repeated: left out
    const std::vector<std::string> links = find_page_links(text, kPortal);
    // The text holds 1,000,002 links, two of them repeats. ASSERT stops here on a wrong count,
    // before front() and links[12345] could read past a short result.
    ASSERT_EQ(links.size(), static_cast<std::size_t>(kLinks));
    // Keeping the later copy of a repeat would give the same count, but id 1 would then come
    // first.
    EXPECT_EQ(links.front(), prefix + "0");
    EXPECT_EQ(links[12345], prefix + "12345");
    EXPECT_EQ(links.back(), prefix + std::to_string(kLinks - 1));
}

}  // namespace
}  // namespace venquil::service
