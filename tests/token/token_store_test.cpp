/*
 * Checks how a TokenStore puts its token into the X-ND-AUTH header and hands it to the persistence
 * functions it was given. The system's name is passed in as text, so the rules for Windows, Linux
 * and other systems are tested on whatever machine runs them. FakeRegistry supplies the functions,
 * with flags that make them fail and records of what was called. Its functions point back to it,
 * so each test declares it before the store that uses it. The last two tests cover the order of a
 * save and the lock, and reading while another thread writes.
 */
#include "token/token_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace venquil::token {
namespace {

// The header's value while no token is set. The reader threads of the last test also accept it,
// until the first token arrives.
const std::string kPlaceholder = R"(MAC id="0",nonce="0",mac="0")";

// A stand-in for the registry that records what the store asks of it.
struct FakeRegistry {
    std::optional<std::string> stored;
    bool fail_write = false;
    bool throw_on_read = false;
    bool throw_on_write = false;
    int reads = 0;
    std::vector<std::string> writes;

    // The functions capture this, so the fake must neither move nor end while a store can still
    // call them. The last entry is left null; the test of keeps_between_runs() fills in answers
    // itself.
    TokenPersistence persistence()
    {
        return {[this]() -> std::optional<std::string> {
                    // Counted before the throw, so a failed read still shows up as one attempt.
                    ++reads;
                    if (throw_on_read)
                        throw std::runtime_error("unreadable");
                    return stored;
                },
                [this](const std::string& token) {
                    if (throw_on_write)
                        throw std::runtime_error("unwritable");
                    // A write refused through fail_write is recorded here although stored keeps
                    // its old value; one that throws leaves no record.
                    writes.push_back(token);
                    if (fail_write)
                        return false;
                    stored = token;
                    return true;
                },
                nullptr};
    }
};

// ASSERT_EQ leaves only this helper when it fails, which spares at() a missing key; the calling
// test carries on.
void expect_start_values(const TokenStore& store)
{
    EXPECT_FALSE(store.access_token().has_value());
    const net::HeaderMap headers = store.headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.at("X-ND-AUTH"), kPlaceholder);
}

// The token is neither quoted nor escaped: a"b becomes id="a"b", and a token that holds its own
// nonce field yields a header with two of them. The expected strings are written out in full
// rather than built, so that a change of format shows.
TEST(TokenStoreTest, TokenStandsVerbatimInTheHeader)
{
    const struct {
        const char* token;
        const char* header;
    } cases[] = {
        {"abc123", R"(MAC id="abc123",nonce="0",mac="0")"},
        {R"(a"b)", R"(MAC id="a"b",nonce="0",mac="0")"},
        {"two words", R"(MAC id="two words",nonce="0",mac="0")"},
        {R"(x",nonce="1)", R"(MAC id="x",nonce="1",nonce="0",mac="0")"},
        {R"(!#$%&'()*+,-./:;<=>?@[\]^_`{|}~)", R"(MAC id="!#$%&'()*+,-./:;<=>?@[\]^_`{|}~",nonce="0",mac="0")"},
        {"令牌", R"(MAC id="令牌",nonce="0",mac="0")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        TokenStore store("Linux");
        store.set_access_token(c.token);
        EXPECT_EQ(store.access_token(), std::string(c.token));
        const net::HeaderMap headers = store.headers();
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers.at("X-ND-AUTH"), c.header);
    }
}

TEST(TokenStoreTest, SecondTokenReplacesTheFirstInMemoryHeaderAndRegistry)
{
    FakeRegistry registry;
    TokenStore store("Windows", registry.persistence());
    expect_start_values(store);
    store.set_access_token("first");
    store.set_access_token("second");
    EXPECT_EQ(store.access_token(), "second");
    EXPECT_EQ(store.headers().at("X-ND-AUTH"), R"(MAC id="second",nonce="0",mac="0")");
    // Still one entry: the second token replaced the header instead of adding to it.
    EXPECT_EQ(store.headers().size(), 1u);
    EXPECT_EQ(registry.writes, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(registry.stored, "second");
}

TEST(TokenStoreTest, OtherSystemsNeitherReadNorWriteTheRegistry)
{
    FakeRegistry registry;
    registry.stored = "kept";
    TokenStore store("Darwin", registry.persistence());
    store.load_access_token_from_registry();
    expect_start_values(store);
    // False means only that the token was not kept for later runs; the next line shows that it is
    // in force all the same.
    EXPECT_FALSE(store.set_access_token("tok"));
    EXPECT_EQ(store.access_token(), "tok");
    EXPECT_EQ(registry.reads, 0);
    EXPECT_TRUE(registry.writes.empty());

    // With the program's own persistence, a token lasts as long as its process.
    TokenStore first_run("Darwin", system_persistence());
    first_run.set_access_token("tok");
    TokenStore next_run("Darwin", system_persistence());
    next_run.load_access_token_from_registry();
    expect_start_values(next_run);
}

TEST(TokenStoreTest, WindowsAndLinuxLoadAndKeepTheToken)
{
    for (const char* os_name : {"Windows", "Linux"}) {
        SCOPED_TRACE(os_name);
        FakeRegistry registry;
        registry.stored = "kept";
        TokenStore store(os_name, registry.persistence());
        store.load_access_token_from_registry();
        EXPECT_EQ(registry.reads, 1);
        EXPECT_EQ(store.access_token(), "kept");
        EXPECT_TRUE(store.set_access_token("new"));
        EXPECT_EQ(registry.stored, "new");

        // Told apart for the saved message: a token that was not kept lasts for this run only.
        registry.fail_write = true;
        EXPECT_FALSE(store.set_access_token("newer"));
        // fail_write is still set, but the fake tests throw_on_write first, so this call takes the
        // throwing path.
        registry.throw_on_write = true;
        EXPECT_FALSE(store.set_access_token("newest"));
        EXPECT_EQ(store.access_token(), "newest");
        EXPECT_FALSE(TokenStore(os_name).set_access_token("tok")) << "no persistence given";
    }
}

// On Windows a store without an answers function counts as keeping. On Linux the case with answers
// true keeps, while false or an exception means no. Darwin keeps nothing even when the function
// says yes.
TEST(TokenStoreTest, KeepsBetweenRunsOnlyWhereTheSystemKeepsAndItsStoreAnswers)
{
    enum Answers { NotAsked, Yes, No, Throws };
    const struct {
        const char* name;
        const char* os_name;
        bool has_write;
        Answers answers;
        bool keeps;
    } cases[] = {
        {"Windows registry", "Windows", true, NotAsked, true},
        {"Linux keyring answers", "Linux", true, Yes, true},
        {"Linux keyring silent", "Linux", true, No, false},
        {"Linux keyring throws", "Linux", true, Throws, false},
        {"Linux without persistence", "Linux", false, NotAsked, false},
        {"a system that keeps nothing", "Darwin", true, Yes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        TokenPersistence persistence = registry.persistence();
        if (!c.has_write)
            persistence.write = nullptr;
        // NotAsked leaves answers null, which differs from a function that returns false.
        if (c.answers != NotAsked)
            persistence.answers = [answers = c.answers]() -> bool {
                if (answers == Throws)
                    throw std::runtime_error("no bus");
                return answers == Yes;
            };
        EXPECT_EQ(TokenStore(c.os_name, persistence).keeps_between_runs(), c.keeps);
    }
}

// Text around the token may be dropped, but a bad character within it rejects the whole value:
// "tok\r\n" loads as "tok", while "tok\r\nX-Other: 1" loads nothing and so cannot add a header
// line. A rejected value leaves the store as it started, with the placeholder header.
TEST(TokenStoreTest, StartUpLoadTakesOnlyAReadableTokenThatPassesTheWindowsCheck)
{
    // The literal with \x7f is written in two parts because a hex escape would otherwise take the
    // e that follows as another digit.
    const struct {
        const char* name;
        std::optional<std::string> stored;
        bool throws;
        std::optional<std::string> loaded;
    } cases[] = {
        {"nothing stored", std::nullopt, false, std::nullopt},
        {"empty string", std::string(), false, std::nullopt},
        {"read fails", std::string("tok"), true, std::nullopt},
        {"token", std::string("tok en\""), false, std::string("tok en\"")},
        {"white space only", std::string(" \r\n"), false, std::nullopt},
        {"line break inside", std::string("tok\r\nX-Other: 1"), false, std::nullopt},
        {"line feed inside", std::string("tok\nen"), false, std::nullopt},
        {"control character inside", std::string("tok\x01en"), false, std::nullopt},
        {"delete inside", std::string("tok\x7f" "en"), false, std::nullopt},
        {"line separator inside", std::string("tok\u2028en"), false, std::nullopt},
        {"line break at the end", std::string("tok\r\n"), false, std::string("tok")},
        {"console label", std::string("Access Token: tok"), false, std::string("tok")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        registry.stored = c.stored;
        registry.throw_on_read = c.throws;
        TokenStore store("Windows", registry.persistence());
        store.load_access_token_from_registry();
        EXPECT_EQ(registry.reads, 1);
        EXPECT_TRUE(registry.writes.empty());  // the load writes nothing back
        if (!c.loaded) {
            expect_start_values(store);
            continue;
        }
        EXPECT_EQ(store.access_token(), c.loaded);
        // The expected header is built from the cleaned token, not from the stored text.
        EXPECT_EQ(store.headers().at("X-ND-AUTH"), header_value_for(*c.loaded));
    }
}

// Covers both ways a save can fail, a false result and an exception. Neither may escape from
// set_access_token() or bring back the earlier header.
TEST(TokenStoreTest, FailedSaveLeavesTheTokenInForce)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "write throws" : "write fails");
        FakeRegistry registry;
        registry.fail_write = !throws;
        registry.throw_on_write = throws;
        TokenStore store("Windows", registry.persistence());
        store.set_access_token("tok");
        EXPECT_EQ(store.access_token(), "tok");
        EXPECT_EQ(store.headers().at("X-ND-AUTH"), R"(MAC id="tok",nonce="0",mac="0")");
        EXPECT_FALSE(registry.stored.has_value());
    }
}

TEST(TokenStoreTest, SaveRunsAfterTheHeaderChangedAndOutsideTheLock)
{
    std::optional<net::HeaderMap> seen_by_save;
    // The save function captures this pointer by reference, so it sees the address assigned once
    // the store exists. The constructor must not call the function, as the pointer is still null
    // then.
    TokenStore* store_ptr = nullptr;
    // headers() takes the lock: it would deadlock here if the save ran under it.
    TokenStore store("Windows", {nullptr, [&](const std::string&) {
                                     seen_by_save = store_ptr->headers();
                                     return true;
                                 },
                                 nullptr});
    store_ptr = &store;
    store.set_access_token("tok");
    ASSERT_TRUE(seen_by_save.has_value());
    EXPECT_EQ(seen_by_save->at("X-ND-AUTH"), R"(MAC id="tok",nonce="0",mac="0")");
    store.load_access_token_from_registry();  // no reader: nothing happens
    EXPECT_EQ(store.access_token(), "tok");
}

// The writer sets t0 to t1999 in order, so the number in a header tells a reader how recent its
// copy is. Readers only count what is wrong, and the main thread checks the counts after joining
// them.
TEST(TokenStoreTest, ReadersCopyWholeValuesWhileAWriterSets)
{
    constexpr int kTokens = 2000;
    constexpr int kReaders = 4;
    TokenStore store("Linux");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> backwards{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            // The same value as the placeholder's index, so seeing the placeholder first is fine,
            // while seeing it after any token counts as a step backwards.
            int last = -1;
            while (!done.load()) {
                const net::HeaderMap copy = store.headers();
                if (copy.size() != 1 || copy.count("X-ND-AUTH") != 1) {
                    ++bad;
                    continue;
                }
                const std::string& value = copy.at("X-ND-AUTH");
                int index = -1;
                if (value != kPlaceholder) {
                    const std::string prefix = "MAC id=\"t";
                    const std::string suffix = "\",nonce=\"0\",mac=\"0\"";
                    // The size test demands at least one character between prefix and suffix, so
                    // the two cannot overlap and stoi has something to read.
                    if (value.rfind(prefix, 0) != 0 || value.size() <= prefix.size() + suffix.size()
                        || value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0) {
                        ++bad;
                        continue;
                    }
                    // For token t42 the value has 30 characters, 9 of prefix and 19 of suffix,
                    // which leaves "42".
                    index = std::stoi(value.substr(prefix.size(), value.size() - prefix.size() - suffix.size()));
                }
                // A copy taken after a change never shows an older token.
                if (index < last)
                    ++backwards;
                last = index;
            }
        });
    }
    for (int i = 0; i < kTokens; ++i)
        store.set_access_token("t" + std::to_string(i));
    // Readers may stop without having seen the last token, so the final value is checked
    // separately after the joins.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(store.headers().at("X-ND-AUTH"), "MAC id=\"t" + std::to_string(kTokens - 1) + "\",nonce=\"0\",mac=\"0\"");
}

}  // namespace
}  // namespace venquil::token
