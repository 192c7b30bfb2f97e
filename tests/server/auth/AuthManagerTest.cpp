/*
 * Tests the auth manager's token lifecycle with the fakes and virtual-time scheduler of
 * AuthManagerFixture. The tests cover the first launch, refreshing a restored sign-in at start and
 * then on a lifetime-driven schedule, and backoff on failures. They also cover sign-out on a 401,
 * a 403 or an anonymous token, forced refreshes, sign-outs and replaced sign-ins during a request,
 * waking from sleep, teardown mid-flow, and the sign-in and QR calls. Each test seeds the keychain
 * with saveSignedIn, builds the manager with startManager, and queues server answers with script.
 * It then advances the scheduler and checks the recorded statuses, the request times in seconds,
 * the analytics events and what was saved. Answers scripted for a path are used in order, and once
 * they run out the refreshes in these tests succeed.
 */
#include "AuthManagerFixture.h"

#include <QMetaProperty>
#include <QRegularExpression>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::AuthManagerFixture;

namespace {

using Statuses = std::vector<AuthStatus>;
const std::string refreshPath = "/v2/auth/refresh";

// Shorthand for a refreshing status; n counts the attempts already failed or forced in the current
// chain, so a chain starts at refreshing(0) and its first retry shows refreshing(1).
AuthStatus refreshing(std::int64_t n)
{
    return AuthStatus::refreshing(n);
}

// Returns the differences between consecutive times, e.g. {0, 2, 6} gives {2, 4}; fewer than two
// times give an empty vector.
std::vector<double> gaps(const std::vector<double>& times)
{
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i)
        out.push_back(times[i] - times[i - 1]);
    return out;
}

using AuthManagerTest = AuthManagerFixture;

TEST_F(AuthManagerTest, FirstLaunchSignsOutWithoutSavingOrReporting)
{
    // Checked straight after construction, before the scheduler has run anything, when the status
    // is still idle.
    manager = std::make_unique<AuthManager>(api, tokens, keychainQueue, scheduler, &resume, reporting());
    EXPECT_EQ(manager->status(), AuthStatus::idle());
    const std::string firstDeviceId = manager->state().deviceId;
    // The device id must be a lowercase UUID in the 8-4-4-4-12 hex layout.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(QString::fromStdString(firstDeviceId))
                    .hasMatch())
        << firstDeviceId;

    scheduler.advance(10min);
    // With nothing stored, ten minutes is ample time for the manager to settle on signed out.
    EXPECT_EQ(manager->status(), AuthStatus::deauthorized());
    EXPECT_TRUE(events.empty()) << "no provision replaced by none is no change";
    EXPECT_TRUE(seen.empty());
    // Not even the device id was written, which is why the next manager below makes a different
    // one.
    EXPECT_EQ(secrets.itemCount(), 0u);

    // Nothing was saved, so the next launch makes another device id.
    manager = std::make_unique<AuthManager>(api, tokens, keychainQueue, scheduler, &resume, reporting());
    EXPECT_NE(manager->state().deviceId, firstDeviceId);
}

struct LaunchCase {
    const char* name;
    std::chrono::seconds left;
};
void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerLaunchTest : public AuthManagerFixture, public testing::WithParamInterface<LaunchCase> {};

// A sign-in restored from the keychain is refreshed before it is used, whatever its expiry reads
// on this computer's clock, which may be hours behind the server's; the refreshed token is then
// checked every 120 s and refreshed 300 s before it ends.
TEST_P(AuthManagerLaunchTest, RefreshesARestoredTokenAtStartThenChecksEvery120s)
{
    // Refreshed tokens last 600 s, so whatever the stored expiry, the refresh at 0 gives a token
    // ending at 600. The checks at 120 s and 240 s find 480 s and 360 s left, and the check at 360
    // s finds 240 s, under 300, which gives requests at 0 and 360.
    issuedLifetime = 600s;
    saveSignedIn(provision(GetParam().left));
    startManager();
    scheduler.advance(400s);

    // Each refresh starts its own chain, so both begin at refreshing(0).
    EXPECT_EQ(statuses, (Statuses{refreshing(0), AuthStatus::authorized(), refreshing(0), AuthStatus::authorized()}));
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 360}));
    EXPECT_EQ(manager->currentAccountId(), "acc-7f3e");
    EXPECT_EQ(manager->activeCredentialKind(), AuthCredentialKind::qr);
    EXPECT_EQ(tokens.authToken(), manager->state().provision->authInfo.jwt);
    // The refreshed token was saved with the sign-in's id and refresh token.
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized());
}

INSTANTIATE_TEST_SUITE_P(
    ByTimeLeft, AuthManagerLaunchTest,
    testing::Values(LaunchCase{"ThreeHoursLeft", 3h}, LaunchCase{"TenMinutesLeft", 600s},
                    LaunchCase{"ExactlyThreeHundredSecondsLeft", 300s}, LaunchCase{"Expired", -60s}),
    [](const auto& info) { return std::string(info.param.name); });

// deviceAhead is how far the device clock runs ahead, watched is how long the test runs, and
// refreshTimes are the expected request times.
struct LifetimeCase {
    const char* name;
    std::chrono::seconds lifetime;
    std::chrono::seconds deviceAhead;
    std::chrono::seconds watched;
    std::vector<double> refreshTimes;
};
void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerLifetimeTest : public AuthManagerFixture, public testing::WithParamInterface<LifetimeCase> {};

// Each token is refreshed once, after half its life or 300 s before it ends, whichever comes
// later, measured from its arrival (answers take 1 s here): neither a short life nor a clock
// running ahead makes the refreshes follow each other without pause.
TEST_P(AuthManagerLifetimeTest, ARefreshedTokenIsNotRefreshedAgainBeforeHalfItsLifetime)
{
    issuedLifetime = GetParam().lifetime;
    deviceAhead = GetParam().deviceAhead;
    refreshLatency = 1s;
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(GetParam().watched);

    // For a 20 s lifetime, the answer arrives at 1 s and half its life is 10 s, so the next
    // request comes at 11 s, then 22 s and 33 s. For an hour, checks every 120 s find 361 s left
    // at 3240 and 241 s at 3360 (3601 − 3360), so it refreshes at 3360. For no lifetime, answers
    // at 1 s and 7 s lead to requests at 6 s and 12 s, 5 s after each.
    EXPECT_EQ(requestTimes(refreshPath), GetParam().refreshTimes);
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized());
}

INSTANTIATE_TEST_SUITE_P(
    ByLifetime, AuthManagerLifetimeTest,
    testing::Values(LifetimeCase{"TwentySeconds", 20s, 0s, 35s, {0, 11, 22, 33}},
                    LifetimeCase{"TwoHundredSeconds", 200s, 0s, 250s, {0, 101, 202}},
                    LifetimeCase{"AnHour", 3600s, 0s, 3400s, {0, 3360}},
                    LifetimeCase{"AnHourWithTheClockTwoHoursAhead", 3600s, 2h, 3400s, {0, 3360}},
                    LifetimeCase{"TwoHundredSecondsWithTheClockTwoHoursAhead", 200s, 2h, 250s, {0, 101, 202}},
                    // Already expired when issued: refreshed no more often than the floor allows.
                    LifetimeCase{"NoLifetimeAtAll", 0s, 0s, 13s, {0, 6, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthManagerTest, ServerErrorsAreRetriedAfter2sThenLongerUntilTheyStop)
{
    // Three 500s, after which the refresh succeeds.
    script(refreshPath, 3, Answer::json(500, R"({"error":{"message":"down"}})"));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(60s);

    EXPECT_EQ(statuses, (Statuses{refreshing(0), refreshing(1), refreshing(2), refreshing(3), AuthStatus::authorized()}));
    // The retry delay doubles from 2 s: gaps of 2, 4 and 8 s.
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 2, 6, 14}));
    EXPECT_EQ(countEvents("authTokenRefreshFailed"), 3);
    EXPECT_EQ(countEvents("authTokenRefreshRetry"), 3);
    EXPECT_EQ(countEvents("authTokenRefreshFailedForDeauth"), 0);
    // Once the chain succeeds, no retry is left scheduled.
    EXPECT_FALSE(manager->isRefreshAuthTokenScheduled());
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized());
}

TEST_F(AuthManagerTest, AFailingServerIsAskedAtMostEvery60s)
{
    script(refreshPath, 10, Answer::transport(http::UrlErrorCode::cannotConnectToHost));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(400s);

    const std::vector<double> times = requestTimes(refreshPath);
    // Doubling from 2 s reaches 32 s; the next delay would be 64 s but is capped at 60 s. The
    // eleventh request, at 362 s, gets the successful answer.
    EXPECT_EQ(gaps(times), (std::vector<double>{2, 4, 8, 16, 32, 60, 60, 60, 60, 60}));
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_EQ(statuses.size(), 12u) << "refreshing 0 to 10, then authorized";
}

struct RejectionCase {
    const char* name;
    int status;
    const char* body;
};
void PrintTo(const RejectionCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerRejectionTest : public AuthManagerFixture, public testing::WithParamInterface<RejectionCase> {};

TEST_P(AuthManagerRejectionTest, SignsOutAndEndsTheChain)
{
    // Only the first refresh gets this answer; a correct manager never asks again.
    script(refreshPath, Answer::json(GetParam().status, GetParam().body));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(10min);

    // One attempt and no retry: a 401 or a 403 signs out whatever the body says.
    EXPECT_EQ(statuses, (Statuses{refreshing(0), AuthStatus::deauthorized()}));
    // A restored provision is already the installed one: its launch reports no credential change.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"authTokenRefreshFailed", "authTokenRefreshFailedForDeauth",
                                                      "authCredentialChanged"}));
    EXPECT_EQ(requestTimes(refreshPath).size(), 1u);
    EXPECT_FALSE(manager->isRefreshAuthTokenScheduled());
    EXPECT_EQ(manager->currentAccountId(), std::nullopt);
    EXPECT_EQ(manager->activeCredentialKind(), std::nullopt);
    EXPECT_EQ(tokens.authToken(), std::nullopt);
    EXPECT_EQ(tokens.refreshToken(), std::nullopt);
    // The saved sign-in is erased but the device id stays in the keychain.
    EXPECT_EQ(savedProvision(), "");
    EXPECT_EQ(keychainItem(AuthState::deviceIdKey()), deviceId);
}

INSTANTIATE_TEST_SUITE_P(
    WhateverTheBody, AuthManagerRejectionTest,
    testing::Values(RejectionCase{"Json401", 401, R"({"error":{"message":"session not found"}})"},
                    RejectionCase{"Empty401", 401, ""},
                    RejectionCase{"Html401", 401, "<html><body>Unauthorized</body></html>"},
                    RejectionCase{"Json403", 403, R"({"error":"forbidden"})"},
                    RejectionCase{"Empty403", 403, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetryCase {
    const char* name;
    http::FakeHttpClient::Answer answer;
    const char* errorDomain;
};
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerRetryTest : public AuthManagerFixture, public testing::WithParamInterface<RetryCase> {};

TEST_P(AuthManagerRetryTest, KeepsTheProvisionAndTriesAgainIn2s)
{
    // One failing answer; the retry at 2 s gets the default success.
    script(refreshPath, GetParam().answer);
    const AuthProvision saved = provision(-60s);
    saveSignedIn(saved);
    startManager();
    // One second in, the failure has not dropped the restored provision or its refresh token.
    scheduler.advance(1s);
    EXPECT_EQ(manager->state().provision, saved);
    EXPECT_EQ(tokens.refreshToken(), saved.refreshInfo.jwt);

    scheduler.advance(10s);
    EXPECT_EQ(statuses, (Statuses{refreshing(0), refreshing(1), AuthStatus::authorized()}));
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 2}));
    ASSERT_EQ(countEvents("authTokenRefreshFailed"), 1);
    // Only a token that arrives but will not decode is reported in the manager's own error domain;
    // every other failure here is an ApiError.
    EXPECT_EQ(firstError("authTokenRefreshFailed")->domain, GetParam().errorDomain);
}

using FakeAnswer = http::FakeHttpClient::Answer;
// Bodies over maxResponseBytes and a megabyte-long token are refused as server failures, like
// redirects to any other host, and are retried rather than signed out.
INSTANTIATE_TEST_SUITE_P(
    Failures, AuthManagerRetryTest,
    testing::Values(RetryCase{"ServerError", FakeAnswer::json(502, "<html/>"), "ApiError"},
                    RetryCase{"NoConnection", FakeAnswer::transport(http::UrlErrorCode::notConnectedToInternet), "ApiError"},
                    RetryCase{"AnswerWithoutToken", FakeAnswer::json(200, "{}"), "ApiError"},
                    // The token stays with the API's own host: a redirect elsewhere is a server
                    // failure, whatever its status.
                    RetryCase{"MovedElsewhere", FakeAnswer::redirect(301, "https://elsewhere.example/v2/auth/refresh"), "ApiError"},
                    RetryCase{"FoundElsewhere", FakeAnswer::redirect(302, "http://127.0.0.1:1/v2/auth/refresh"), "ApiError"},
                    RetryCase{"TemporaryRedirectElsewhere", FakeAnswer::redirect(307, "https://elsewhere.example/"), "ApiError"},
                    RetryCase{"PermanentRedirectElsewhere", FakeAnswer::redirect(308, "https://elsewhere.example/"), "ApiError"},
                    RetryCase{"AnswerOverTheCap", FakeAnswer::json(200, std::string(http::maxResponseBytes + 1, ' ')), "ApiError"},
                    RetryCase{"AbsurdToken",
                              FakeAnswer::json(200, nlohmann::json{{"authToken", std::string(1'000'000, 'a')}}.dump()),
                              "ApiError"},
                    RetryCase{"TokenThatDoesNotDecode", FakeAnswer::json(200, R"({"authToken":"not.a.token"})"),
                              "AuthManagerError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthManagerTest, ARefreshedAnonymousTokenSignsOut)
{
    // The refresh succeeds but returns an anonymous token, which signs out just as a rejection
    // does.
    script(refreshPath, Answer::json(200, nlohmann::json{{"authToken", access(1h, "anonymous")}}.dump()));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(10min);

    EXPECT_EQ(statuses, (Statuses{refreshing(0), AuthStatus::deauthorized()}));
    EXPECT_EQ(savedProvision(), "");
    EXPECT_EQ(tokens.authToken(), std::nullopt);
    EXPECT_EQ(requestTimes(refreshPath).size(), 1u);
    // Signing out ends the chain without scheduling a retry.
    EXPECT_EQ(countEvents("authTokenRefreshRetry"), 0);
}

TEST_F(AuthManagerTest, ForcingWhileARequestIsInFlightAddsOneAttempt)
{
    // The answer arrives 1 s after the request is sent.
    script(refreshPath, Answer::json(200, nlohmann::json{{"authToken", access(1h)}}.dump()).after(1s));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(500ms);
    // Forced at 0.5 s, while the first request is still waiting for its answer.
    manager->setShouldForceAuthTokenRefresh(true);
    scheduler.advance(1min);

    // The first answer arrives at 1 s and is installed. The forced attempt then counts as a retry
    // and waits the 2 s retry delay, so the second request goes out at 3 s.
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 3}));
    EXPECT_EQ(statuses, (Statuses{refreshing(0), AuthStatus::authorized(), refreshing(1), AuthStatus::authorized()}));
    ASSERT_EQ(countEvents("authTokenRefreshRetry"), 1);
    EXPECT_EQ(firstError("authTokenRefreshRetry"),
              (foundation::AnalyticsError{"AuthManagerError", static_cast<int>(AuthManagerError::forcedRefresh), "", ""}));
    EXPECT_FALSE(manager->isRefreshAuthTokenScheduled());
}

TEST_F(AuthManagerTest, SigningOutEndsTheChain)
{
    // Runs the scenario twice. In the first round the sign-out at 1 s comes before the answer,
    // which arrives at 2 s. In the second round the first attempt has already failed and its 2 s
    // retry is pending.
    for (bool duringRequest : {false, true}) {
        SCOPED_TRACE(duringRequest ? "while the request is in flight" : "while waiting to retry");
        seen.clear();
        events.clear();
        scripted.clear();
        // In flight: the answer comes after the sign-out. Waiting: the first attempt failed.
        script(refreshPath, duringRequest ? Answer::json(200, nlohmann::json{{"authToken", access(1h)}}.dump()).after(2s)
                                          : Answer::json(500, "{}"));
        saveSignedIn(provision(-60s));
        startManager();
        scheduler.advance(1s);
        manager->updateAuthState(std::nullopt);
        // Events caused by the sign-out itself are dropped, so the retry count below sees only
        // what came after it.
        events.clear();
        scheduler.advance(10min);

        EXPECT_EQ(requestTimes(refreshPath).size(), 1u);
        EXPECT_EQ(countEvents("authTokenRefreshRetry"), 0);
        EXPECT_FALSE(manager->isRefreshAuthTokenScheduled());
        EXPECT_EQ(manager->status(), AuthStatus::deauthorized());
        EXPECT_EQ(tokens.authToken(), std::nullopt) << "a late answer installs nothing";
    }
}

TEST_F(AuthManagerTest, ALateAnswerForAReplacedSignInLeavesTheNewOneAlone)
{
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"refused", Answer::json(401, R"({"error":{"message":"session not found"}})")},
        {"server error", Answer::json(500, "{}")},
        {"new token", Answer::json(200, nlohmann::json{{"authToken", access(1h)}}.dump())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted.clear();
        events.clear();
        // Each answer reaches the manager at 2 s, after the sign-in was replaced at 1 s.
        script(refreshPath, Answer(c.answer).after(2s));
        saveSignedIn(provision(-60s));
        startManager();
        scheduler.advance(1s);
        // A sign-in for a different account, whose provision id differs from the restored one.
        const AuthProvision signedIn = *AuthProvision::fromTokens(access(1h, "user", "acc-new"), refresh("email"));
        manager->updateAuthState(signedIn);
        scheduler.advance(1min);

        ASSERT_TRUE(manager->state().provision);
        EXPECT_EQ(manager->state().provision->id, signedIn.id);
        EXPECT_EQ(manager->status(), AuthStatus::authorized());
        EXPECT_EQ(tokens.refreshToken(), signedIn.refreshInfo.jwt);
        EXPECT_EQ(countEvents("authTokenRefreshFailedForDeauth"), 0);
    }
}

TEST_F(AuthManagerTest, ASignInWhileTheChainWaitsIsRefreshedOnceByThatChain)
{
    // The first attempt fails at 0, and its retry waits until 2 s.
    script(refreshPath, Answer::json(500, "{}"));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(1s);

    // What the account manager does after a sign-in.
    const AuthProvision signedIn = provision(1h, "email");
    // The sign-in comes at 1 s, while the chain waits for that retry.
    manager->updateAuthState(signedIn);
    manager->setShouldForceAuthTokenRefresh(true);
    manager->scheduleAuthTokenRefresh();
    scheduler.advance(1min);

    // Forcing and scheduling start no second chain: only the pending retry runs at 2 s, and it
    // carries the new refresh token.
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 2}));
    EXPECT_EQ(http.requests().back().request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + signedIn.refreshInfo.jwt}}));
    EXPECT_EQ(statuses.back(), AuthStatus::authorized());
    // The retry shows refreshing(1), as the waiting chain's second attempt.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), refreshing(1)), statuses.end());
    EXPECT_EQ(manager->state().provision->id, signedIn.id);
}

TEST_F(AuthManagerTest, ViewsReadTheStateThroughNotifyingProperties)
{
    saveSignedIn(provision(1h));
    startManager();
    const QMetaObject* meta = manager->metaObject();
    // Each property must exist and have a notify signal so that views bound to it are updated.
    for (const char* name : {"status", "activeCredentialKind", "currentAccountId"}) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        EXPECT_TRUE(property.isValid() && property.hasNotifySignal()) << name;
    }
    EXPECT_EQ(manager->property("status").value<AuthStatus>(), AuthStatus::authorized());
    EXPECT_EQ(manager->property("activeCredentialKind").toString(), "qr");
    EXPECT_EQ(manager->property("currentAccountId").toString(), "acc-7f3e");

    manager->updateAuthState(std::nullopt);
    // After signing out, the credential kind and the account id read as empty strings.
    EXPECT_EQ(manager->property("activeCredentialKind").toString(), "");
    EXPECT_EQ(manager->property("currentAccountId").toString(), "");
}

TEST_F(AuthManagerTest, CredentialChangesAreReportedOnce)
{
    startManager();
    const AuthProvision byEmail = provision(1h, "email");
    const AuthProvision byQr = provision(1h, "qr");
    // The repeated email sign-in is no change, so it reports nothing.
    for (const auto& step : {std::optional(byEmail), std::optional(byEmail), std::optional(byQr),
                             std::optional<AuthProvision>()})
        manager->updateAuthState(step);

    std::vector<foundation::AnalyticsEvent> expected{foundation::AnalyticsEvent::authCredentialChanged("email"),
                                                     foundation::AnalyticsEvent::authCredentialChanged("qr"),
                                                     foundation::AnalyticsEvent::authCredentialChanged(std::nullopt)};
    EXPECT_EQ(events, expected);
}

TEST_F(AuthManagerTest, WakingFromSleepChecksAndRetriesAtOnce)
{
    // The check at 3240 s finds 360 s left; the next would come at 3360 s.
    saveSignedIn(provision(1h));
    startManager();
    // At 3310 s, 290 s are left; this is after the 3240 s check and before the 3360 s one, so only
    // the wake-up can send a request now.
    scheduler.advance(3310s);
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    emit resume.resumed();
    // The wake-up check runs with the pending work, without the clock moving.
    scheduler.runPending();
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{0, 3310}));

    // A chain that waits between failures tries again at the wake-up.
    seen.clear();
    script(refreshPath, 5, Answer::json(503, "{}"));
    // Restarting at 3310 s with an expired sign-in begins a new chain, which meets the five 503s.
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(20s);
    // The gaps are 2, 4 and 8 s; the next retry would wait 16 s, until 3340 s, and the clock reads
    // 3330 s.
    EXPECT_EQ(requestTimes(refreshPath), (std::vector<double>{3310, 3312, 3316, 3324}));
    emit resume.resumed();
    scheduler.runPending();
    // The wake-up sends the retry at once, at 3330 s instead of 3340 s.
    EXPECT_EQ(requestTimes(refreshPath).back(), 3330);
}

TEST_F(AuthManagerTest, AManagerGoneMidFlowLeavesNothingRunning)
{
    script(refreshPath, Answer::json(500, "{}").after(1s));
    saveSignedIn(provision(-60s));
    startManager();
    scheduler.advance(500ms);
    // The manager is destroyed at 0.5 s, while its request awaits the answer due at 1 s.
    manager.reset();
    scheduler.advance(10min);
    EXPECT_EQ(requestTimes(refreshPath).size(), 1u);
    // Nothing is left queued on the scheduler once the manager is gone.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Second round: the first attempt fails at once and its 2 s retry is pending when the manager
    // is destroyed at 1 s, so the total stays at the earlier request plus this one.
    script(refreshPath, Answer::json(500, "{}"));
    startManager();
    scheduler.advance(1s);
    manager.reset();
    scheduler.advance(10min);
    EXPECT_EQ(requestTimes(refreshPath).size(), 2u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

struct CredentialCase {
    const char* name;
    AuthCredential credential;
    const char* path;
};
void PrintTo(const CredentialCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerSignInTest : public AuthManagerFixture, public testing::WithParamInterface<CredentialCase> {};

TEST_P(AuthManagerSignInTest, ObtainsAProvisionWithoutInstallingOrPrintingIt)
{
    startManager();
    const std::string authToken = access(1h);
    const std::string refreshToken = refresh("email");
    script(GetParam().path,
           Answer::json(200, nlohmann::json{{"authToken", authToken}, {"refreshToken", refreshToken}}.dump()));

    testing::internal::CaptureStdout();
    std::optional<runtime::Result<AuthProvision, ApiError>> result;
    // result is filled once the scheduler has run the pending work.
    test::storeResult(manager->obtainProvision(GetParam().credential), result);
    scheduler.runPending();
    const std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value().authInfo.jwt, authToken);
    EXPECT_EQ(result->value().refreshInfo.jwt, refreshToken);
    EXPECT_EQ(requestTimes(GetParam().path).size(), 1u);
    // Obtaining a provision leaves the manager's state and the token store untouched.
    EXPECT_EQ(manager->state().provision, std::nullopt);
    EXPECT_EQ(tokens.authToken(), std::nullopt);

    const std::string log = debug.remoteLog();
    EXPECT_NE(log.find("Obtained auth provision: " + result->value().id), std::string::npos) << log;
    // Neither token nor the fixed third string may show up in the remote log or on stdout; only
    // the provision id is logged.
    for (const std::string& secret : {authToken, refreshToken, std::string("rt-SECRET-91b2")}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCredential, AuthManagerSignInTest,
    testing::Values(CredentialCase{"Email", AuthCredential::email("me@example.com", "123456"), "/v2/auth/email"},
                    CredentialCase{"EmailForAccount", AuthCredential::emailForAccount("acc-7f3e", "123456"), "/v2/auth/email"},
                    CredentialCase{"Apple", AuthCredential::apple("identity"), "/v2/auth/apple"},
                    CredentialCase{"Qr", AuthCredential::qr("code-1"), "/v2/auth/qr"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthManagerTest, ASignInThatFailsOrDoesNotDecodeGivesTheApiError)
{
    startManager();
    // Refresh-token claims valid for an hour, with the credential's token field removed.
    nlohmann::json withoutSecret = test::refreshClaims(test::unixSeconds(scheduler.wallNow() + 1h));
    withoutSecret["credential"].erase("token");
    struct Case {
        const char* name;
        Answer answer;
        ApiError expected;
    } cases[] = {
        {"RefreshTokenWithoutItsSecret",
         Answer::json(200, nlohmann::json{{"authToken", access(1h)}, {"refreshToken", test::makeToken(withoutSecret)}}.dump()),
         ApiError(ApiError::Kind::malformedResponse)},
        {"ServerError", Answer::json(500, R"({"error":{"message":"down"}})"), ApiError::httpError(500, "down")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script("/v2/auth/qr", c.answer);
        std::optional<runtime::Result<AuthProvision, ApiError>> result;
        test::storeResult(manager->obtainProvision(AuthCredential::qr("code-1")), result);
        scheduler.runPending();
        ASSERT_TRUE(result && !result->ok());
        EXPECT_EQ(result->error(), c.expected);
    }
    // The failing call is logged with its HTTP status.
    EXPECT_NE(debug.remoteLog().find("Error obtaining auth provision: ApiError.httpError(status 500)"), std::string::npos);
}

TEST_F(AuthManagerTest, QrCodeCallsGiveTheCodeAndWhetherItWasConfirmed)
{
    startManager();
    // The check path gets two answers, used in order: the first call gets the confirmed body and
    // the second gets the 500.
    script("/v2/auth/qr/code/", Answer::json(200, R"({"id":"c-1","title":"Desk","expireTime":1700000000,"isActive":true})"));
    script("/v2/auth/qr/code/c-1/check",
           Answer::json(200, R"({"isAttachedToAccount":true,"isValidForAuth":true,"wasAuthorized":false})"));
    script("/v2/auth/qr/code/c-1/check", Answer::json(500, "{}"));

    std::optional<runtime::Result<ApiAuthQrCode, ApiError>> code;
    test::storeResult(manager->codeQr("Desk"), code);
    scheduler.runPending();
    ASSERT_TRUE(code && code->ok());
    EXPECT_EQ(code->value().id, "c-1");

    for (bool expectOk : {true, false}) {
        std::optional<runtime::Result<bool, ApiError>> confirmed;
        test::storeResult(manager->checkQrStatus("c-1"), confirmed);
        scheduler.runPending();
        ASSERT_TRUE(confirmed);
        ASSERT_EQ(confirmed->ok(), expectOk);
        if (expectOk) {
            // The successful body reads as true even though its wasAuthorized field is false.
            EXPECT_TRUE(confirmed->value());
        }
    }
}

} // namespace
