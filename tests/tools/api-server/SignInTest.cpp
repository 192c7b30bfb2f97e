#include "StandInFixture.h"

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;
using namespace std::chrono_literals;

namespace {

class SignInTest : public StandInFixture {};

// Seconds since the epoch at millisecond precision, e.g. 1,500 ms after the epoch gives 1.5, for
// comparing with expireTime and the exp claims.
double epochSeconds(murmurix::runtime::Clock::WallTime t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() / 1000.0;
}

// The id is appended as it stands, so this only suits ids with no characters that need escaping.
json checkOf(const json& code, Http& http)
{
    return http.send("POST", "/v2/auth/qr/code/" + code["id"].get<std::string>() + "/check").bodyJson();
}

// The three flags the check call answers: pending is (false, false, false), confirmed is (true,
// true, false) and used is (true, false, true).
json flags(bool attached, bool valid, bool authorized)
{
    return {{"isAttachedToAccount", attached}, {"isValidForAuth", valid}, {"wasAuthorized", authorized}};
}

} // namespace

TEST_F(SignInTest, QrCodeGoesFromPendingToConfirmedToUsedAndYieldsSignedTokens)
{
    const Response created = http->send("POST", "/v2/auth/qr/code/", json{{"title", "my-desk"}});
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const json code = created.bodyJson();
    EXPECT_EQ(code["title"], "my-desk");
    EXPECT_EQ(code["isActive"], true);
    // The default code lifetime is 120 s from creation.
    EXPECT_DOUBLE_EQ(code["expireTime"].get<double>(), epochSeconds(scheduler.wallNow()) + 120.0);

    EXPECT_EQ(checkOf(code, *http), flags(false, false, false));
    const Response early = http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}});
    EXPECT_EQ(early.status, 403);
    EXPECT_EQ(early.errorMessage(), "QR code not confirmed yet");

    control("/__control/qr/confirm", {{"codeId", code["id"]}, {"accountId", "acct-1"}, {"email", "ann@example.com"}});
    EXPECT_EQ(checkOf(code, *http), flags(true, true, false));

    const Response exchanged = http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
    const json access = claimsOf(exchanged.bodyJson()["authToken"].get<std::string>());
    const json refresh = claimsOf(exchanged.bodyJson()["refreshToken"].get<std::string>());
    const double now = epochSeconds(scheduler.wallNow());
    EXPECT_EQ(access["id"], "acct-1");
    EXPECT_EQ(access["kind"], "user");
    EXPECT_EQ(access["credential"]["kind"], "qr");
    // The access token expires 3600 s after issue and the refresh token 30 days after issue, i.e.
    // 2,592,000 s.
    EXPECT_EQ(access["exp"].get<double>(), now + 3600);
    EXPECT_EQ(refresh["credential"]["kind"], "qr");
    EXPECT_TRUE(refresh["credential"]["token"].is_string());
    EXPECT_EQ(refresh["exp"].get<double>(), now + 30 * 24 * 3600);

    EXPECT_EQ(checkOf(code, *http), flags(true, false, true));
    // A used code cannot be exchanged a second time and answers 410.
    const Response again = http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}});
    EXPECT_EQ(again.status, 410);

    const Response account = http->send("GET", "/v2/account", std::nullopt, exchanged.bodyJson()["authToken"]);
    ASSERT_EQ(account.status, 200);
    EXPECT_EQ(account.bodyJson(), (json{{"id", "acct-1"}, {"kind", "user"}, {"email", "ann@example.com"}}));
}

TEST_F(SignInTest, ExpiredQrCodeCanNoLongerBeCheckedConfirmedOrExchanged)
{
    const json pending = http->send("POST", "/v2/auth/qr/code/", json{{"title", "a"}}).bodyJson();
    const json confirmed = http->send("POST", "/v2/auth/qr/code/", json{{"title", "b"}}).bodyJson();
    control("/__control/qr/confirm", {{"codeId", confirmed["id"]}});

    // At 119 s the pending code still checks as pending; one more second reaches the 120 s
    // lifetime, and both codes are then expired whether or not they were confirmed.
    scheduler.advance(119s);
    EXPECT_EQ(checkOf(pending, *http), flags(false, false, false));
    scheduler.advance(1s);

    for (const json& code : {pending, confirmed}) {
        const Response check = http->send("POST", "/v2/auth/qr/code/" + code["id"].get<std::string>() + "/check");
        EXPECT_EQ(check.status, 410);
        EXPECT_EQ(check.errorMessage(), "QR code expired");
        EXPECT_EQ(http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}}).status, 410);
    }
    // Even the control confirm is refused with 410, and the first stored code, the pending one, is
    // recorded as expired.
    const Response confirm = http->send("POST", "/__control/qr/confirm", json{{"codeId", pending["id"]}});
    EXPECT_EQ(confirm.status, 410);
    EXPECT_EQ(state()["qrCodes"][0]["state"], "expired");
}

TEST_F(SignInTest, QrCodeLifetimeFollowsTheConfigurationUntilReset)
{
    control("/__control/config", {{"qrCodeLifetimeSec", 5}});
    const json code = http->send("POST", "/v2/auth/qr/code/", json{{"title", "a"}}).bodyJson();
    scheduler.advance(5s);
    EXPECT_EQ(http->send("POST", "/v2/auth/qr/code/" + code["id"].get<std::string>() + "/check").status, 410);

    // Reset restores the default lifetime, so a code created afterwards is still pending after 5
    // s.
    control("/__control/reset", json::object());
    const json later = http->send("POST", "/v2/auth/qr/code/", json{{"title", "a"}}).bodyJson();
    scheduler.advance(5s);
    EXPECT_EQ(checkOf(later, *http), flags(false, false, false));
}

TEST_F(SignInTest, QrCodeIdIsReadFromOnePercentEncodedPathSegment)
{
    // The forced id contains a slash, a space and a question mark, so it only reaches the server
    // intact when escaped as one path segment; unescaped, the slash adds a segment and the path
    // matches nothing.
    control("/__control/qr/next-id", {{"id", "a/b c?d"}});
    const json code = http->send("POST", "/v2/auth/qr/code/", json{{"title", "a"}}).bodyJson();
    ASSERT_EQ(code["id"], "a/b c?d");

    const Response escaped = http->send("POST", "/v2/auth/qr/code/a%2Fb%20c%3Fd/check");
    EXPECT_EQ(escaped.status, 200) << escaped.body.toStdString();
    EXPECT_EQ(escaped.bodyJson(), flags(false, false, false));
    // Sent unescaped, the id splits the path and is not found.
    EXPECT_EQ(http->send("POST", "/v2/auth/qr/code/a/b%20c/check").status, 404);
}

TEST_F(SignInTest, ConfirmWithoutIdTakesTheNewestWaitingCode)
{
    http->send("POST", "/v2/auth/qr/code/", json{{"title", "old"}});
    const json newest = http->send("POST", "/v2/auth/qr/code/", json{{"title", "new"}}).bodyJson();
    // With no codeId the control confirm picks the most recently created waiting code and reports
    // which one.
    const Response confirmed = http->send("POST", "/__control/qr/confirm", json::object());
    ASSERT_EQ(confirmed.status, 200);
    EXPECT_EQ(confirmed.bodyJson()["codeId"], newest["id"]);
}

TEST_F(SignInTest, RefreshIssuesANewAccessTokenForTheSameSession)
{
    const json tokens = signInByQr();
    // Refreshing 600 s later with the same lifetime moves the new expiry exactly 600 s past the
    // old one, and the answer holds only the new access token.
    scheduler.advance(600s);
    const Response refreshed = http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    EXPECT_EQ(refreshed.bodyJson().size(), 1u);
    const json before = claimsOf(tokens["authToken"]);
    const json after = claimsOf(refreshed.bodyJson()["authToken"]);
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["credential"]["kind"], "qr");
    EXPECT_EQ(after["exp"].get<double>(), before["exp"].get<double>() + 600);
}

TEST_F(SignInTest, RefreshFollowsTheAccountKind)
{
    const Response tokens = http->send("POST", "/__control/tokens", json{{"accountId", "acct-9"}, {"kind", "anonymous"}});
    ASSERT_EQ(tokens.status, 200);
    EXPECT_EQ(claimsOf(tokens.bodyJson()["authToken"])["kind"], "anonymous");
    const json refreshed = http->send("POST", "/v2/auth/refresh", std::nullopt, tokens.bodyJson()["refreshToken"]).bodyJson();
    EXPECT_EQ(claimsOf(refreshed["authToken"])["kind"], "anonymous");
}

TEST_F(SignInTest, RefreshIsRefusedWithAJsonBodyWhenTheTokenCannotBeHonoured)
{
    const json tokens = signInByQr();
    const std::string refreshToken = tokens["refreshToken"];

    struct Case {
        const char* name;
        std::string token;
        std::function<void()> before;
        std::string message;
    };
    // The reset case comes last because it forgets the session; each case's before step runs just
    // ahead of its request.
    const Case cases[] = {
        {"access token instead of refresh token", tokens["authToken"], [] {}, "expected a refresh token"},
        {"no token", "", [] {}, "missing bearer token"},
        {"session forgotten by a reset", refreshToken, [&] { control("/__control/reset", json::object()); },
         "session not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const Response r = http->send("POST", "/v2/auth/refresh", std::nullopt, c.token);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.errorMessage(), c.message);
    }
}

TEST_F(SignInTest, TokensExpireAfterTheirConfiguredLifetimes)
{
    // With a 60 s access and a 120 s refresh lifetime, the access token works at 59 s and is
    // expired at 60 s. The refresh token still works at 60 s and is refused at 120 s.
    control("/__control/config", {{"accessTokenLifetimeSec", 60}, {"refreshTokenLifetimeSec", 120}});
    const json tokens = signInByQr();
    scheduler.advance(59s);
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, tokens["authToken"]).status, 200);
    scheduler.advance(1s);
    const Response account = http->send("GET", "/v2/account", std::nullopt, tokens["authToken"]);
    EXPECT_EQ(account.status, 401);
    EXPECT_EQ(account.errorMessage(), "token expired");
    EXPECT_EQ(http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]).status, 200);
    scheduler.advance(60s);
    EXPECT_EQ(http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]).status, 401);
}

TEST_F(SignInTest, EmailAndAppleSignInsIssueTokensOfTheirCredentialKind)
{
    // The email code is accepted here as sent. Signing in by the returned account id reaches the
    // same account and an unknown id gets 404. The same Apple token twice yields the same account
    // id.
    const Response byEmail = http->send("POST", "/v2/auth/email", json{{"email", "bo@example.com"}, {"code", "1234"}});
    ASSERT_EQ(byEmail.status, 200) << byEmail.body.toStdString();
    const json emailClaims = claimsOf(byEmail.bodyJson()["authToken"]);
    EXPECT_EQ(emailClaims["credential"]["kind"], "email");

    const Response byId = http->send("POST", "/v2/auth/email", json{{"id", emailClaims["id"]}, {"code", "1234"}});
    ASSERT_EQ(byId.status, 200);
    EXPECT_EQ(claimsOf(byId.bodyJson()["authToken"])["id"], emailClaims["id"]);
    EXPECT_EQ(http->send("POST", "/v2/auth/email", json{{"id", "nobody"}, {"code", "1"}}).status, 404);

    const Response apple = http->send("POST", "/v2/auth/apple", json{{"token", "identity"}});
    ASSERT_EQ(apple.status, 200);
    EXPECT_EQ(claimsOf(apple.bodyJson()["refreshToken"])["credential"]["kind"], "apple");
    const Response appleAgain = http->send("POST", "/v2/auth/apple", json{{"token", "identity"}});
    EXPECT_EQ(claimsOf(appleAgain.bodyJson()["authToken"])["id"], claimsOf(apple.bodyJson()["authToken"])["id"]);
}
