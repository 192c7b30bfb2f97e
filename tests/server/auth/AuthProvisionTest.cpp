/*
 * Checks how an AuthProvision is built from an access and refresh token pair, and from its stored
 * text. fromTokens needs both tokens to decode as their own kind, and gives each call a fresh
 * upper-case UUID as id. serialized joins id, refresh and access with '|'. fromSerialized reads
 * that form back: it refuses any text whose part count or tokens are wrong, but takes the id as
 * written. Token expiries are set relative to the VirtualScheduler's wall clock.
 */
#include "server/auth/AuthProvision.h"
#include "TestTokens.h"

#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <regex>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::accessClaims;
using test::makeToken;
using test::refreshClaims;

namespace {

class AuthProvisionTest : public testing::Test {
protected:
    runtime::VirtualScheduler clock;
    // Expiries follow the virtual clock, so both tokens are unexpired whatever the real date is:
    // access in 10 minutes, refresh in 30.
    std::string access = makeToken(accessClaims(test::unixSeconds(clock.wallNow() + 10min)));
    std::string refresh = makeToken(refreshClaims(test::unixSeconds(clock.wallNow() + 30min)));
};

TEST_F(AuthProvisionTest, MadeFromATokenPairWithANewUpperCaseId)
{
    auto first = AuthProvision::fromTokens(access, refresh);
    // A second call on the same pair shows that the id is made anew on each call and is not
    // derived from the tokens.
    auto second = AuthProvision::fromTokens(access, refresh);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(first->id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << first->id;
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->authInfo.jwt, access);
    EXPECT_EQ(first->refreshInfo.jwt, refresh);
}

TEST_F(AuthProvisionTest, EitherTokenFailingRejectsThePair)
{
    // Without credential.token the refresh token no longer decodes, so the whole pair is refused
    // even though the access token is valid.
    nlohmann::json noSecret = refreshClaims(test::unixSeconds(clock.wallNow() + 30min));
    noSecret["credential"].erase("token");
    EXPECT_EQ(AuthProvision::fromTokens(access, makeToken(noSecret)), std::nullopt);
    EXPECT_EQ(AuthProvision::fromTokens(access, "garbage"), std::nullopt);
    EXPECT_EQ(AuthProvision::fromTokens("garbage", refresh), std::nullopt);
    // Swapped: each token lacks the other's claims.
    EXPECT_EQ(AuthProvision::fromTokens(refresh, access), std::nullopt);
}

TEST_F(AuthProvisionTest, StoredFormRoundTrip)
{
    auto provision = AuthProvision::fromTokens(access, refresh);
    ASSERT_TRUE(provision);
    std::string stored = provision->serialized();
    // The order is id, refresh, access; the swapped case in the next test shows that this order is
    // enforced when reading.
    EXPECT_EQ(stored, provision->id + "|" + refresh + "|" + access);
    EXPECT_EQ(AuthProvision::fromSerialized(stored), provision);
}

TEST_F(AuthProvisionTest, DamagedStoredTextsGiveNothing)
{
    // The id is well formed here, and the last test shows ids are not validated, so each case
    // below fails only on its part count or its token content.
    const std::string id = "5D1C2B4A-0000-4000-8000-00000000ABCD";
    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        {"empty text", ""},
        {"one part", id},
        {"two parts", id + "|" + refresh},
        {"four parts", id + "|" + refresh + "|" + access + "|"},
        {"tokens swapped", id + "|" + access + "|" + refresh},
        {"access token cut short", id + "|" + refresh + "|" + access.substr(0, access.size() / 2)},
        {"refresh token empty", id + "|" + "|" + access},
        {"line break after the access token", id + "|" + refresh + "|" + access + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly three parts are needed and each token must decode whole, so an empty fourth
        // part, an empty refresh part or a trailing line break gives nothing; the text is not
        // trimmed.
        EXPECT_EQ(AuthProvision::fromSerialized(c.stored), std::nullopt);
    }
}

TEST_F(AuthProvisionTest, StoredIdIsTakenAsItIs)
{
    // An empty id part still loads, because only the two tokens are checked.
    auto provision = AuthProvision::fromSerialized("|" + refresh + "|" + access);
    ASSERT_TRUE(provision);
    EXPECT_EQ(provision->id, "");
    EXPECT_EQ(AuthProvision::fromSerialized("not-a-uuid|" + refresh + "|" + access)->id, "not-a-uuid");
}

} // namespace
