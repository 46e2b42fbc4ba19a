#include "core/state_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

namespace venquil::core {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class StateFileTest : public ::testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    QString state() const { return dir_.filePath(QStringLiteral("state.json")); }
    fs::path state_path() const { return folder() / "state.json"; }
    // The files in the folder besides those a case made, so that a temporary file left behind shows.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), {})); }

    QTemporaryDir dir_;
};

TEST_F(StateFileTest, WritesThePartsInOrderAsAPrivateFile)
{
    write(state_path(), "old content that is longer than the new");
    ASSERT_TRUE(write_state_file(state(), {"{\"a\":", "1}", "\n"}));
    EXPECT_EQ(read(state_path()), "{\"a\":1}\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(state_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(entries(), 1U);
}

TEST_F(StateFileTest, AFolderThatCannotTakeTheFileLeavesNothing)
{
    EXPECT_FALSE(write_state_file(dir_.filePath(QStringLiteral("missing/state.json")), {"x"}));
    fs::create_directory(state_path());  // a folder where the file should go: rename fails
    EXPECT_FALSE(write_state_file(state(), {"x"}));
    EXPECT_TRUE(fs::is_directory(state_path()));
    EXPECT_EQ(entries(), 1U);
}

#ifndef _WIN32
// A link at the state file's path, put there by another program or another user with access
// to the folder, must never carry the program's write to the file it names.
struct LinkCase {
    const char* name;
    std::function<void(const fs::path& document, const fs::path& state)> link;
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class StateFileLinkTest : public StateFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(StateFileLinkTest, ALinkAtThePathIsReplacedNotFollowed)
{
    const fs::path outside = folder() / "outside";
    fs::create_directory(outside);
    const fs::path document = outside / "thesis.txt";
    write(document, "the user's own words");
    GetParam().link(document, state_path());

    ASSERT_TRUE(write_state_file(state(), {"{}"}));

    EXPECT_EQ(read(document), "the user's own words");
    // Nothing was made or changed where the link pointed.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
    EXPECT_FALSE(fs::is_symlink(state_path()));
    EXPECT_EQ(fs::hard_link_count(state_path()), 1U);
    EXPECT_EQ(read(state_path()), "{}");
    EXPECT_EQ(entries(), 2U);  // outside/ and state.json: no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Links, StateFileLinkTest,
    ::testing::Values(LinkCase{"Symlink", [](const fs::path& d, const fs::path& s) { fs::create_symlink(d, s); }},
                      LinkCase{"HardLink", [](const fs::path& d, const fs::path& s) { fs::create_hard_link(d, s); }},
                      LinkCase{"DanglingSymlink",
                               [](const fs::path& d, const fs::path& s) {
                                   fs::create_symlink(d.parent_path() / "not-yet.txt", s);
                               }},
                      LinkCase{"SymlinkToFolder",
                               [](const fs::path& d, const fs::path& s) { fs::create_directory_symlink(d.parent_path(), s); }}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace venquil::core
