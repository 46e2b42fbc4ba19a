/*
 * Checks how the access token is kept in the Windows registry, and that other systems store
 * nothing. The Windows tests call the program's read, write and remove functions, then look at the
 * same value through raw registry calls, so a mistake shared by reading and writing cannot hide.
 * The fixture starts each test without the key and puts the saved value back at the end. The
 * helpers can also plant values that the program itself would not write, such as plain strings,
 * numbers or damaged binary data.
 */
#include "platform/token_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include <optional>
#endif

namespace venquil::platform {
namespace {

#ifdef _WIN32

constexpr wchar_t kKey[] = L"Software\\Lumarok";
constexpr wchar_t kValue[] = L"AccessToken";

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Opens without creating, so asking does not alter what the test is checking.
bool key_exists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Returns nothing when the key or the value is absent or a query fails. Callers can thus tell an
// absent value from an empty one, which has a type and no bytes.
std::optional<RawValue> raw_value()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RawValue value;
    DWORD size = 0;
    // The first query passes no buffer and yields the size; the second fetches that many bytes.
    LONG status = RegQueryValueExW(key, kValue, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExW(key, kValue, nullptr, &value.type, value.data.data(), &size);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Creates the key if needed and replaces a value of whatever type. It returns void because the
// ASSERT macros can only be used in such a function.
void set_raw_value(DWORD type, const void* data, size_t size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kValue, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Undoes the protection with the Windows data protection call, apart from the program's own
// reader. A failure gives a marker text that matches none of the tokens, so the comparison fails
// with a readable message.
std::string unprotected(const std::vector<BYTE>& blob)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return "<does not unprotect>";
    // Copied by length, as the output has no terminating null; the system allocated the buffer, so
    // LocalFree must release it.
    std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
}

// The tests use the program's real key: they keep what a developer has stored there and put
// it back afterwards.
class TokenRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value has to be read before the key is deleted on the next line.
        saved_ = raw_value();
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        // Empty when nothing was stored before, and then the key stays deleted.
        if (saved_)
            set_raw_value(saved_->type, saved_->data.data(), saved_->data.size());
    }

private:
    std::optional<RawValue> saved_;
};

TEST_F(TokenRegistryTest, SaveThenLoadRoundTripsThroughAProtectedBinaryValue)
{
    const std::string tokens[] = {
        "0123456789abcdef",
        "with \"double quotes\" and spaces",
        "p,u;n=c/t+u:a\\t'i`o~n!",
        "\xE4\xBB\xA4\xE7\x89\x8C-\xF0\x9F\x94\x91",  // 令牌-🔑
    };
    // The key is not cleared between tokens, so from the second one on the save also has to
    // replace an earlier value.
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token);
        ASSERT_TRUE(write_stored_token(token));
        const std::optional<RawValue> raw = raw_value();
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_BINARY));
        // What is protected is the token's UTF-8 bytes.
        EXPECT_EQ(unprotected(raw->data), token);
        EXPECT_EQ(read_stored_token(), token);
    }
}

TEST_F(TokenRegistryTest, PlainStringValueIsReadAsTheTokenAndReplacedOnSave)
{
    const std::wstring text = L"\u660E\u6587 \"token\" 1";  // 明文 "token" 1
    const std::string utf8 = "\xE6\x98\x8E\xE6\x96\x87 \"token\" 1";
    // The text has 12 characters of two bytes each: 26 bytes with the null and 24 without. The
    // registry does not add a missing terminator, so the reader must go by the stored size.
    const struct {
        const char* name;
        size_t bytes;
    } cases[] = {
        {"with its terminating null", (text.size() + 1) * sizeof(wchar_t)},
        {"without a terminating null", text.size() * sizeof(wchar_t)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second round this also replaces the binary value left by the first.
        set_raw_value(REG_SZ, text.c_str(), c.bytes);
        EXPECT_EQ(read_stored_token(), utf8);

        ASSERT_TRUE(write_stored_token(utf8));
        const std::optional<RawValue> raw = raw_value();
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(read_stored_token(), utf8);
    }
}

TEST_F(TokenRegistryTest, LineBreaksInAStoredValueReachTheCallerUnchanged)
{
    // The registry layer hands the value up as stored, in both forms; the start-up load refuses
    // it (TokenStore), as a CR/LF in it would become a header line of its own.
    const std::wstring text = L"tok\r\nX-Other: 1";
    const std::string utf8 = "tok\r\nX-Other: 1";
    set_raw_value(REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(read_stored_token(), utf8);
    ASSERT_TRUE(write_stored_token(utf8));
    EXPECT_EQ(raw_value()->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(read_stored_token(), utf8);
}

TEST_F(TokenRegistryTest, MissingKeyOrValueGivesNoTokenAndTheLoadCreatesNothing)
{
    EXPECT_EQ(read_stored_token(), std::nullopt);
    // Checked after the read, because a read that opened the key with a creating call would have
    // left it behind.
    EXPECT_FALSE(key_exists());

    // The key without the value.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(read_stored_token(), std::nullopt);
    EXPECT_FALSE(raw_value().has_value());
}

TEST_F(TokenRegistryTest, RemoveDeletesTheValueAndFindsNothingToDoWithoutOne)
{
    // Having nothing to remove counts as success, both without the key and, at the end, with the
    // key but no value.
    EXPECT_TRUE(remove_stored_token()) << "no key";
    EXPECT_FALSE(key_exists()) << "the removal creates nothing";
    ASSERT_TRUE(write_stored_token("token"));
    EXPECT_TRUE(remove_stored_token());
    EXPECT_FALSE(raw_value().has_value()) << "the value is gone, not emptied";
    EXPECT_EQ(read_stored_token(), std::nullopt);
    EXPECT_TRUE(remove_stored_token()) << "the key without the value";
}

TEST_F(TokenRegistryTest, ValuesThatHoldNoTokenGiveNone)
{
    const wchar_t empty_string[] = L"";
    const BYTE garbage[] = {0x01, 0x00, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x42};
    const DWORD number = 12345;
    const wchar_t expandable[] = L"%USERPROFILE%";
    const struct {
        const char* name;
        DWORD type;
        const void* data;
        // The size is given apart from the data, so two cases can pass real data with length 0.
        // The empty string proper is 2 bytes long, just its terminator.
        size_t size;
    } cases[] = {
        {"empty string", REG_SZ, empty_string, sizeof empty_string},
        {"string of zero bytes", REG_SZ, empty_string, 0},
        {"binary that does not unprotect", REG_BINARY, garbage, sizeof garbage},
        {"empty binary", REG_BINARY, garbage, 0},
        {"number", REG_DWORD, &number, sizeof number},
        {"expandable string", REG_EXPAND_SZ, expandable, sizeof expandable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the one before, type included, so the reader has to judge the type
        // as well as the content.
        set_raw_value(c.type, c.data, c.size);
        EXPECT_EQ(read_stored_token(), std::nullopt);
    }
}

#else

TEST(TokenRegistryTest, NothingIsPersistedOnOtherSystems)
{
    EXPECT_FALSE(write_stored_token("token"));
    EXPECT_EQ(read_stored_token(), std::nullopt);
    // Here removal reports failure, unlike on Windows, where finding no value is a success.
    EXPECT_FALSE(remove_stored_token());
}

#endif

}  // namespace
}  // namespace venquil::platform
