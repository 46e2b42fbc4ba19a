/*
 * Checks that replacing a file moves the new bytes over the target, and that a failed replace
 * leaves the target's old content. Each test works in its own folder, writes its files there,
 * calls the replace with UTF-8 strings and reads the result back from disk. The folder and many
 * file names hold Chinese characters, so a path that passed through a narrow code page would not
 * be found.
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace venquil::platform {
namespace {

namespace fs = std::filesystem;

// Goes through u8string because on Windows the plain string() converts to the narrow code page,
// which may lack these characters.
std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

void write(const fs::path& path, const std::string& bytes)
{
    // Binary mode stops Windows from turning line feeds into CR/LF. The stream closes on return,
    // so the bytes are written out and no handle is left when the replace runs.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Beside the test program: a fresh Wine prefix may have no temporary folder yet.
        folder_ = fs::current_path() / from_utf8("venquil-替换-" + test);
        // Clears what an interrupted run may have left. This overload throws on an error, while
        // the one in TearDown ignores it.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_F(FileReplaceTest, ReplacesAnExistingOrMissingTargetWhateverTheNames)
{
    struct Case {
        const char* label;
        std::string part;
        std::string target;
        bool target_exists;
    };
    const Case cases[] = {
        {"plain names over an existing file", "book.pdf.part", "book.pdf", true},
        {"CJK names over an existing file", "义务教育教科书·数学.pdf.part", "义务教育教科书·数学.pdf", true},
        {"CJK names, no file yet", "语文（第2版）.pdf.part", "语文（第2版）.pdf", false},
    };
    // The old content is longer than the new, so a replace that overwrote in place without
    // truncating would leave a visible tail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path part = folder_ / from_utf8(c.part);
        const fs::path target = folder_ / from_utf8(c.target);
        write(part, "new bytes");
        if (c.target_exists)
            write(target, "old bytes, longer than the new ones");

        EXPECT_TRUE(replace_file(utf8(part), utf8(target)));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(read(target), "new bytes");
    }
}

TEST_F(FileReplaceTest, AMissingSourceFailsAndLeavesTheTarget)
{
    const fs::path target = folder_ / from_utf8("教材.pdf");
    write(target, "old");
    EXPECT_FALSE(replace_file(utf8(folder_ / "absent.part"), utf8(target)));
    EXPECT_EQ(read(target), "old");
}

#ifdef _WIN32
// Another program that has the target open without sharing deletion (a PDF viewer does) makes
// the replace fail; both files stay as they were, so the download can report the failure.
TEST_F(FileReplaceTest, ATargetHeldOpenByAnotherHandleFailsCleanly)
{
    const fs::path part = folder_ / from_utf8("数学.pdf.part");
    const fs::path target = folder_ / from_utf8("数学.pdf");
    write(part, "new");
    write(target, "old");
    // Sharing reads but not deletion is what blocks the replace while this handle is open.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(replace_file(utf8(part), utf8(target)));
    // Released before the checks below and before TearDown, which could not delete a file held
    // this way.
    CloseHandle(held);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(read(part), "new");
}
#endif

}  // namespace
}  // namespace venquil::platform
