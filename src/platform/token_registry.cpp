/*
 * Keeps one token as a registry value of the current user; outside Windows nothing is stored.
 * Writing encrypts the bytes and stores them as REG_BINARY. Reading fetches type and bytes
 * together and lets the type choose the decoding: REG_BINARY is decrypted, REG_SZ is converted
 * from UTF-16, and any other type counts as no token. KeyHandle and BlobGuard own what the system
 * calls hand out, so the early returns need no clean-up.
 */
#include "platform/token_registry.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>
#endif

namespace venquil::platform {

#ifdef _WIN32
namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Lumarok";
constexpr wchar_t kValueName[] = L"AccessToken";

// Closes the key on every path out of a function.
class KeyHandle {
public:
    KeyHandle() = default;
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    // For a call that opens a key, once per object: a second key would overwrite the first without
    // closing it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Frees what CryptProtectData / CryptUnprotectData allocated.
struct BlobGuard {
    DATA_BLOB blob{0, nullptr};
    BlobGuard() = default;
    BlobGuard(const BlobGuard&) = delete;
    BlobGuard& operator=(const BlobGuard&) = delete;
    ~BlobGuard()
    {
        if (blob.pbData != nullptr)
            LocalFree(blob.pbData);
    }
};

// The value's type and raw bytes; false when there is none or it cannot be read.
bool query_value(HKEY key, DWORD& type, std::vector<BYTE>& data)
{
    // The value may change between the size query and the read; a few tries settle that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.resize(size);
        // size goes in as the room available and comes back as the bytes the value holds.
        const LONG status = RegQueryValueExW(key, kValueName, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (status == ERROR_SUCCESS) {
            // The value may have shrunk since the size query: with 40 bytes announced and 30 read,
            // the last 10 must go.
            data.resize(size);
            return true;
        }
        // ERROR_MORE_DATA means that the value grew in between, so the next round asks for the
        // size again; other errors would not change with a retry.
        if (status != ERROR_MORE_DATA)
            return false;
    }
    return false;
}

std::optional<std::string> unprotect(const std::vector<BYTE>& data)
{
    // The const_cast is needed because DATA_BLOB has no const form; the call only reads its input.
    DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
    BlobGuard out;
    // With UI forbidden, the call fails where it would otherwise have to show a prompt.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// A REG_SZ holds UTF-16, usually with its terminating null; the program works in UTF-8.
std::optional<std::string> utf8_from_reg_sz(const std::vector<BYTE>& data)
{
    // Whole UTF-16 units only: 7 bytes give 3 units and the odd byte is dropped.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Cuts at the first null, wherever it stands: the 8 bytes of "abc" with its terminator give 4
    // units, then 3.
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    if (text.empty())
        return std::string();
    const int wide_length = static_cast<int>(text.size());
    // The first call measures, the second converts. WC_ERR_INVALID_CHARS makes a lone surrogate an
    // error instead of silently replacing it, which would yield a different token.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string utf8(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wide_length, utf8.data(), length, nullptr, nullptr) != length)
        return std::nullopt;
    return utf8;
}

}  // namespace

std::optional<std::string> read_stored_token()
{
    KeyHandle key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!query_value(key.get(), type, data))
        return std::nullopt;

    std::optional<std::string> token;
    if (type == REG_BINARY)
        token = unprotect(data);
    else if (type == REG_SZ)
        token = utf8_from_reg_sz(data);
    if (!token || token->empty())
        return std::nullopt;
    return token;
}

bool write_stored_token(const std::string& token)
{
    KeyHandle key;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        key.out(), nullptr) != ERROR_SUCCESS)
        return false;

    // The UTF-8 bytes are what is protected; the load hands them back unchanged.
    DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    BlobGuard out;
    if (!CryptProtectData(&in, L"AccessToken", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return false;
    // Setting the value replaces one of any type, a REG_SZ included.
    return RegSetValueExW(key.get(), kValueName, 0, REG_BINARY, out.blob.pbData, out.blob.cbData) == ERROR_SUCCESS;
}

bool remove_stored_token()
{
    KeyHandle key;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_SET_VALUE, key.out());
    // Without the key there can be no value, so the removal counts as done.
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LONG deleted = RegDeleteValueW(key.get(), kValueName);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

#else
std::optional<std::string> read_stored_token()
{
    return std::nullopt;
}

bool write_stored_token(const std::string&)
{
    return false;
}

bool remove_stored_token()
{
    return false;
}
#endif

}  // namespace venquil::platform
