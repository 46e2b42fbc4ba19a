// The keyring as the program meets it: run by keyring_session.sh against a real Secret Service
// (gnome-keyring-daemon on a private D-Bus session, VENQUIL_KEYRING=reachable), with no session
// bus to reach (none), or with a service that never answers (silent).
#include "platform/token_keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace venquil::platform {
namespace {

std::string keyring_expected()
{
    const char* value = std::getenv("VENQUIL_KEYRING");
    return value != nullptr ? value : "";
}

// Runs call and checks that it came back well within the keyring's time-out.
template <typename Call>
auto timed(Call call, std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, limit) << "the call took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    return result;
}

TEST(TokenKeyringTest, SaveThenLoadRoundTripsThroughTheSecretService)
{
    ASSERT_EQ(keyring_expected(), "reachable") << "run through keyring_session.sh";
    constexpr std::chrono::seconds kQuick{5};
    EXPECT_EQ(timed([] { return read_keyring_token(); }, kQuick), std::nullopt) << "a fresh keyring holds no token";
    EXPECT_TRUE(timed([] { return keyring_answers(); }, kQuick)) << "it answers all the same";
    const std::string tokens[] = {
        "0123456789abcdef",
        "with \"double quotes\" and spaces",
        "令牌-Ünïcode",
        std::string(4000, 'x'),
    };
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token.size() > 40 ? std::to_string(token.size()) + " characters" : token);
        EXPECT_TRUE(timed([&] { return write_keyring_token(token); }, kQuick));
        // The second save replaces the item instead of adding one.
        EXPECT_EQ(timed([] { return read_keyring_token(); }, kQuick), token);
    }
    EXPECT_TRUE(timed([] { return remove_keyring_token(); }, kQuick));
    EXPECT_EQ(timed([] { return read_keyring_token(); }, kQuick), std::nullopt) << "removed";
    EXPECT_TRUE(timed([] { return remove_keyring_token(); }, kQuick)) << "nothing left to remove is no failure";
}

TEST(TokenKeyringTest, WithoutAReachableKeyringNothingIsLoadedOrKeptAndNothingWaits)
{
    ASSERT_EQ(keyring_expected(), "none") << "run through keyring_session.sh";
    constexpr std::chrono::seconds kQuick{3};
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(timed([] { return read_keyring_token(); }, kQuick), std::nullopt);
        EXPECT_FALSE(timed([] { return write_keyring_token("tok"); }, kQuick));
        EXPECT_FALSE(timed([] { return keyring_answers(); }, kQuick));
        EXPECT_FALSE(timed([] { return remove_keyring_token(); }, kQuick));
    }
}

TEST(TokenKeyringTest, AServiceThatNeverAnswersIsGivenUpAfterTheTimeOut)
{
    ASSERT_EQ(keyring_expected(), "silent") << "run through keyring_session.sh";
    constexpr int kTimeoutMs = 500;
    constexpr std::chrono::seconds kBound{3};
    EXPECT_EQ(timed([] { return read_keyring_token(kTimeoutMs); }, kBound), std::nullopt);
    EXPECT_FALSE(timed([] { return write_keyring_token("tok", kTimeoutMs); }, kBound));
    EXPECT_FALSE(timed([] { return keyring_answers(kTimeoutMs); }, kBound));
    EXPECT_FALSE(timed([] { return remove_keyring_token(kTimeoutMs); }, kBound));
}

}  // namespace
}  // namespace venquil::platform
