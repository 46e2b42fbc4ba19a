/*
 * Checks the help text in two ways: its layout line by line, and the console snippet inside it by
 * running it in Node.js. Both work on the same split text, so the snippet's place at indexes 5 to
 * 14 matters to both. The fixture writes the snippet and a harness to a temporary folder; each run
 * then adds a storage file, starts Node.js and parses the console calls it prints as JSON.
 */
#include "token/help_text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace venquil::token {
namespace {

using nlohmann::json;

const QString kLoginPage = QStringLiteral("https://auth.venquil.com/uias/login");

QStringList help_lines()
{
    return help_text(kLoginPage).split(QLatin1Char('\n'));
}

TEST(HelpTextTest, SeventeenLinesWithTheLoginPageOnTheFourth)
{
    const QString text = help_text(kLoginPage);
    // A final line break would give split an empty eighteenth element.
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    const QStringList lines = help_lines();
    // A fatal check, because the fixed indexes below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[0], QStringLiteral("自2025年02月起，Venquil需要登录后才可获取教材，因此要使用本程序下载教材，您需要在平台内登录账号（如没有需注册），然后获得登录凭据（Access Token）。本程序仅保存该凭据至本地。"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("获取方法如下："));
    EXPECT_EQ(lines[3], QStringLiteral("请先在浏览器登录Venquil（https://auth.venquil.com/uias/login），然后按 F12 或 Ctrl+Shift+I 或 右键-检查（审查元素），打开开发人员工具，点击“控制台（Console）”选项卡，在里面粘贴以下代码后回车（Enter）："));
    EXPECT_EQ(lines[4], QString(57, QLatin1Char('-')));
    EXPECT_EQ(lines[15], QString(57, QLatin1Char('-')));
    EXPECT_EQ(lines[16], QStringLiteral("然后在控制台输出中即可看到 Access Token。将其复制后粘贴到本程序中。"));
    // A second address shows that the page is taken from the argument and not fixed in the text.
    EXPECT_TRUE(help_text(QStringLiteral("https://x.test/uias/login")).contains(QStringLiteral("（https://x.test/uias/login）")));

    // The snippet is indented by four spaces per level, with no tabs.
    for (int i = 5; i < 15; ++i) {
        // Reports the line counted from 1, so index 5 shows as 6.
        SCOPED_TRACE(i + 1);
        const QString& line = lines[i];
        EXPECT_FALSE(line.contains(QLatin1Char('\t')));
        // The indent is the length lost when leading spaces are removed: eight spaces before "x"
        // give 9 - 1 = 8. The removal works on a copy because remove changes the string in place.
        const qsizetype indent = line.size() - QString(line).remove(QRegularExpression(QStringLiteral("^ +"))).size();
        EXPECT_EQ(indent % 4, 0);
        EXPECT_FALSE(line.trimmed().isEmpty());
    }
}

// Runs lines 6 to 15 of the help text with Node.js against a stand-in of the browser's local
// storage and returns the console calls the snippet made, as [{method, args}].
class ConsoleSnippetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        // A fatal failure in SetUp keeps the test body from running, so a missing Node.js fails
        // the test instead of skipping it.
        ASSERT_FALSE(node.isEmpty()) << "Node.js is needed to test the console snippet (Debian package nodejs)";
        ASSERT_TRUE(dir.isValid());
        // Takes ten lines from index 5, leaving out the dashed rules at indexes 4 and 15.
        write(QStringLiteral("snippet.js"), help_lines().mid(5, 10).join(QLatin1Char('\n')).toUtf8());
        // The harness gets the snippet and storage paths as arguments, fills the storage in file
        // order and runs the snippet with just localStorage and console as supplied globals. The
        // recorders print nothing themselves, so standard output holds the JSON list alone.
        write(QStringLiteral("harness.js"), R"JS(
const fs = require("fs");
const vm = require("vm");
const [snippetPath, storagePath] = process.argv.slice(2);

// Like a browser's Storage: the items are own properties, the methods live on the prototype.
class Storage {
    get length() { return Object.keys(this).length; }
    key(i) { const keys = Object.keys(this); return i < keys.length ? keys[i] : null; }
    getItem(k) { return Object.prototype.hasOwnProperty.call(this, k) ? this[k] : null; }
    setItem(k, v) { this[k] = String(v); }
    removeItem(k) { delete this[k]; }
}
const localStorage = new Storage();
for (const [k, v] of JSON.parse(fs.readFileSync(storagePath, "utf8")))
    localStorage.setItem(k, v);

const calls = [];
const record = (method) => (...args) => { calls.push({ method, args }); };
const console = { log: record("log"), error: record("error"), warn: record("warn"), info: record("info") };
// A script of its own, as the console runs what is pasted into it.
vm.runInNewContext(fs.readFileSync(snippetPath, "utf8"), { localStorage, console });
process.stdout.write(JSON.stringify(calls));
)JS");
    }

    void write(const QString& name, const QByteArray& content)
    {
        // The file is closed, and so flushed, when it goes out of scope here, before Node.js is
        // started to read it.
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    json run_snippet(const json& storage_entries)
    {
        write(QStringLiteral("storage.json"), QByteArray::fromStdString(storage_entries.dump()));
        QProcess process;
        process.start(node, {dir.filePath(QStringLiteral("harness.js")), dir.filePath(QStringLiteral("snippet.js")),
                             dir.filePath(QStringLiteral("storage.json"))});
        // EXPECT is used because the fatal ASSERT macros need a function that returns void.
        EXPECT_TRUE(process.waitForFinished(30000));
        const QByteArray errors = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
        // With exceptions turned off, output that is not JSON gives a discarded value, which
        // equals no expected list, so the comparison fails instead of throwing.
        return json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    }

    // The text that the platform's login keeps: JSON whose "value" is JSON again.
    static std::string auth_entry(const std::string& token)
    {
        // The inner object is dumped to a string first, so a reader has to parse twice to reach
        // access_token.
        return json{{"value", json{{"access_token", token}, {"refresh_token", "r"}, {"expires_at", 1}}.dump()},
                    {"expire", 0}}
            .dump();
    }

    QString node;
    QTemporaryDir dir;
};

TEST_F(ConsoleSnippetTest, PrintsTheTokenOrTheError)
{
    // The style is a separate argument because %c in the first one consumes it. The quotes in the
    // token show that it comes through both JSON layers unchanged.
    const json token_line = json::array(
        {{{"method", "log"}, {"args", {"%cAccess Token: ", "color: green; font-weight: bold", "7F93-8B20 \"x\""}}}});
    const json not_found = json::array({{{"method", "error"}, {"args", {"未找到 Access Token，请确保已登录！"}}}});
    // Storage is a list of pairs, not a JSON object, so that the order of the keys is fixed for
    // the "first matching key" case. The lower-case key must not match, so the key comparison has
    // to respect case.
    const struct {
        const char* name;
        json storage;
        json expected;
    } cases[] = {
        {"logged in",
         json::array({{"theme", "dark"}, {"ND_UC_AUTH-d7a1e6&ncet-xue&token", auth_entry("7F93-8B20 \"x\"")}}),
         token_line},
        {"first matching key wins",
         json::array({{"ND_UC_AUTH-a", auth_entry("7F93-8B20 \"x\"")}, {"ND_UC_AUTH-b", auth_entry("other")}}),
         token_line},
        {"not logged in", json::array({{"theme", "dark"}, {"nd_uc_auth", auth_entry("lower-case key")}}), not_found},
        {"empty storage", json::array(), not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_snippet(c.storage), c.expected);
    }
}

}  // namespace
}  // namespace venquil::token
