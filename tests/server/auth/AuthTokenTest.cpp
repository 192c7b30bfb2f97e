/*
 * Checks how AuthAuthInfo and AuthRefreshInfo decode a JWT's payload claims without checking its
 * signature, which raw spellings AuthKind and AuthCredentialKind accept, and AuthStatus equality.
 * fromJwt gives nullopt when a token is not three base64url parts with a JSON payload, when a
 * claim is missing or has the wrong type, or when the token passes maxTokenBytes or its id passes
 * maxIdBytes. Claims come from the TestTokens.h helpers and are damaged one at a time. Expiries
 * are taken from a VirtualScheduler so that decoded dates can be compared with it.
 */
#include "server/auth/AuthAuthInfo.h"
#include "server/auth/AuthRefreshInfo.h"
#include "server/api/ApiModels.h"
#include "server/auth/AuthStatus.h"
#include "TestTokens.h"

#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using nlohmann::json;
using test::accessClaims;
using test::makeToken;
using test::refreshClaims;

namespace {

class AuthTokenTest : public testing::Test {
protected:
    runtime::VirtualScheduler clock;
    // exp claims are whole Unix seconds taken from the virtual wall clock, so the decoded expiry
    // can be compared directly with that clock.
    std::int64_t inTenMinutes = test::unixSeconds(clock.wallNow() + 10min);
};

TEST_F(AuthTokenTest, AccessTokenFacts)
{
    std::string jwt = makeToken(accessClaims(inTenMinutes));
    // fromJwt keeps the original text in jwt alongside the decoded claims.
    auto info = AuthAuthInfo::fromJwt(jwt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->jwt, jwt);
    EXPECT_EQ(info->accountId, "acc-7f3e");
    EXPECT_EQ(info->kind, AuthKind::user);
    EXPECT_EQ(info->credentialKind, AuthCredentialKind::qr);
    // The exp seconds are turned back into a Date equal to the clock time they came from.
    EXPECT_EQ(info->expirationDate, clock.wallNow() + 10min);
}

TEST_F(AuthTokenTest, ExpiredAccessTokenStillDecodes)
{
    // Only the auth manager compares the expiry with the clock.
    auto info = AuthAuthInfo::fromJwt(makeToken(accessClaims(test::unixSeconds(clock.wallNow() - 1h))));
    ASSERT_TRUE(info);
    EXPECT_LT(info->expirationDate, clock.wallNow());
}

// "Never expires" tokens carry the last second of year 9999: a sign-in with them works, and the
// expiry is the latest date the clock holds.
TEST_F(AuthTokenTest, TokensExpiringInYear9999Decode)
{
    constexpr std::int64_t endOf9999 = 253402300799;
    auto access = AuthAuthInfo::fromJwt(makeToken(accessClaims(endOf9999)));
    auto refresh = AuthRefreshInfo::fromJwt(makeToken(refreshClaims(endOf9999)));
    ASSERT_TRUE(access);
    ASSERT_TRUE(refresh);
    // The decoded expiry equals Date::max(), so such a token counts as expiring no earlier than
    // any date the clock can hold.
    EXPECT_EQ(access->expirationDate, foundation::Date::max());
    EXPECT_EQ(refresh->expirationDate, foundation::Date::max());
}

// Both tokens are stored and sent on every request: one of absurd size, or an account id that
// no server makes, is no token of the API.
TEST_F(AuthTokenTest, TokensAndAccountIdsPastTheirBoundGiveNothing)
{
    // Pads a token to about tokenBytes. It first measures the bare size with an empty pad; because
    // base64url turns 3 bytes into 4 characters, (tokenBytes - bare) * 3 / 4 pad bytes add roughly
    // the missing length. For example, bare 200 and target 1000 give 600 pad bytes, which add
    // about 800 characters.
    auto withPadding = [](json claims, std::size_t tokenBytes) {
        claims["pad"] = "";
        const std::size_t bare = makeToken(claims).size();
        claims["pad"] = std::string((tokenBytes - bare) * 3 / 4, 'p');
        return makeToken(claims);
    };
    // Sizes just under, just over and far over the bound.
    for (std::size_t bytes : {maxTokenBytes - 8, maxTokenBytes + 8, std::size_t(1'000'000)}) {
        SCOPED_TRACE(bytes);
        const std::string access = withPadding(accessClaims(inTenMinutes), bytes);
        const std::string refresh = withPadding(refreshClaims(inTenMinutes), bytes);
        // Each size has to land on the side of the bound it stands for, or a case tests nothing.
        ASSERT_EQ(access.size() <= maxTokenBytes, bytes <= maxTokenBytes) << access.size();
        ASSERT_EQ(refresh.size() <= maxTokenBytes, bytes <= maxTokenBytes) << refresh.size();
        // Decoding must succeed exactly when the token is within maxTokenBytes, for both token
        // kinds.
        EXPECT_EQ(AuthAuthInfo::fromJwt(access).has_value(), access.size() <= maxTokenBytes) << access.size();
        EXPECT_EQ(AuthRefreshInfo::fromJwt(refresh).has_value(), refresh.size() <= maxTokenBytes) << refresh.size();
    }
    json claims = accessClaims(inTenMinutes);
    // An id of exactly maxIdBytes is accepted and one byte more is refused, so the bound is
    // inclusive.
    claims["id"] = std::string(maxIdBytes, 'a');
    EXPECT_TRUE(AuthAuthInfo::fromJwt(makeToken(claims)));
    claims["id"] = std::string(maxIdBytes + 1, 'a');
    EXPECT_FALSE(AuthAuthInfo::fromJwt(makeToken(claims)));
}

TEST_F(AuthTokenTest, AccessTokenWithMissingOrWrongClaimsGivesNothing)
{
    // Each case breaks one claim of an otherwise valid access token. kind and credential.kind must
    // match exact lower-case raw values, and exp must be a number rather than numeric text.
    const struct {
        const char* name;
        std::function<void(json&)> damage;
    } cases[] = {
        {"kind in capitals", [](json& c) { c["kind"] = "User"; }},
        {"kind unknown", [](json& c) { c["kind"] = "admin"; }},
        {"kind missing", [](json& c) { c.erase("kind"); }},
        {"kind a number", [](json& c) { c["kind"] = 1; }},
        {"id a number", [](json& c) { c["id"] = 42; }},
        {"id missing", [](json& c) { c.erase("id"); }},
        {"credential a text", [](json& c) { c["credential"] = "qr"; }},
        {"credential missing", [](json& c) { c.erase("credential"); }},
        {"credential without kind", [](json& c) { c["credential"] = json::object(); }},
        {"credential kind unknown", [](json& c) { c["credential"]["kind"] = "QR"; }},
        {"exp missing", [](json& c) { c.erase("exp"); }},
        {"exp a text", [](json& c) { c["exp"] = "1767225600"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json claims = accessClaims(inTenMinutes);
        c.damage(claims);
        EXPECT_EQ(AuthAuthInfo::fromJwt(makeToken(claims)), std::nullopt);
    }
}

TEST_F(AuthTokenTest, UndecodableTokensGiveNothing)
{
    std::string good = makeToken(accessClaims(inTenMinutes));
    // The payload is the part between the first and last dot.
    std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    // Cases: empty text, only two parts, four parts, a leading character outside base64url, and a
    // payload with extra characters put in front so that it no longer decodes.
    for (const std::string& jwt : {std::string(), good.substr(0, good.rfind('.')), good + ".x", "!" + good,
                                   good.substr(0, good.find('.') + 1) + "e30" + payload + good.substr(good.rfind('.'))}) {
        SCOPED_TRACE(jwt);
        EXPECT_EQ(AuthAuthInfo::fromJwt(jwt), std::nullopt);
        EXPECT_EQ(AuthRefreshInfo::fromJwt(jwt), std::nullopt);
    }
}

TEST_F(AuthTokenTest, SignatureIsNotChecked)
{
    std::string jwt = makeToken(accessClaims(inTenMinutes));
    // Replacing the signature still decodes, because only the payload is read.
    jwt = jwt.substr(0, jwt.rfind('.') + 1) + "AAAA";
    EXPECT_TRUE(AuthAuthInfo::fromJwt(jwt));
}

TEST_F(AuthTokenTest, RefreshTokenFacts)
{
    std::string jwt = makeToken(refreshClaims(inTenMinutes));
    auto info = AuthRefreshInfo::fromJwt(jwt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->jwt, jwt);
    EXPECT_EQ(info->credentialKind, AuthCredentialKind::email);
    // The secret is read from credential.token.
    EXPECT_EQ(info->refreshToken, "rt-SECRET-91b2");
    EXPECT_EQ(info->expirationDate, clock.wallNow() + 10min);
}

TEST_F(AuthTokenTest, RefreshTokenWithMissingOrWrongClaimsGivesNothing)
{
    const struct {
        const char* name;
        std::function<void(json&)> damage;
    } cases[] = {
        {"token missing", [](json& c) { c["credential"].erase("token"); }},
        {"token a number", [](json& c) { c["credential"]["token"] = 5; }},
        {"credential a text", [](json& c) { c["credential"] = "email"; }},
        {"credential without kind", [](json& c) { c["credential"].erase("kind"); }},
        {"token outside credential", [](json& c) {
             // Moves the secret to the top level, where it is not looked for.
             c["token"] = c["credential"]["token"];
             c["credential"].erase("token");
         }},
        {"exp missing", [](json& c) { c.erase("exp"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json claims = refreshClaims(inTenMinutes);
        c.damage(claims);
        EXPECT_EQ(AuthRefreshInfo::fromJwt(makeToken(claims)), std::nullopt);
    }
}

TEST(AuthKindsTest, ReadOnlyFromExactRawValues)
{
    EXPECT_EQ(authKindFromRaw("anonymous"), AuthKind::anonymous);
    EXPECT_EQ(authKindFromRaw("user"), AuthKind::user);
    for (const char* raw : {"anonymous", "email", "apple", "qr"})
        EXPECT_EQ(rawValue(*authCredentialKindFromRaw(raw)), raw);
    // Changed case, a trailing space, empty text and an unknown provider are all refused by both
    // parsers.
    for (const char* raw : {"", "User", "user ", "Email", "google"}) {
        EXPECT_EQ(authKindFromRaw(raw), std::nullopt) << raw;
        EXPECT_EQ(authCredentialKindFromRaw(raw), std::nullopt) << raw;
    }
}

TEST(AuthStatusTest, RefreshingStatusesDifferByRetryNumber)
{
    // refreshing carries a retry number that takes part in equality.
    EXPECT_EQ(AuthStatus::refreshing(0), AuthStatus::refreshing(0));
    EXPECT_NE(AuthStatus::refreshing(1), AuthStatus::refreshing(2));
    EXPECT_NE(AuthStatus::refreshing(0), AuthStatus::idle());
    EXPECT_EQ(AuthStatus::authorized(), AuthStatus::authorized());
    EXPECT_NE(AuthStatus::authorized(), AuthStatus::deauthorized());
    // A default-constructed status equals idle.
    EXPECT_EQ(AuthStatus(), AuthStatus::idle());
}

} // namespace
