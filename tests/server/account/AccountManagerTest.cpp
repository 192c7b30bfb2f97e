/*
 * Tests `AccountManager` on top of a real `AuthManager` whose HTTP client answers from a script,
 * with a manually advanced scheduler standing in for time. With a saved sign-in, the account
 * manager fetches `/v2/account`, turns the answer into an `Account` or a logged-out flag, and
 * retries failures one second apart. After five failures it pauses. Tests also cover the
 * connection-issues flag shown while token refreshes keep failing, the analytics event for a
 * changed account kind, applying a new sign-in, logging out, and the manager being destroyed while
 * a request is still in flight.
 */
#include "server/account/AccountManager.h"

#include "server/auth/AuthManagerFixture.h"

#include <QMetaProperty>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;

namespace {

const std::string accountPath = "/v2/account";
const std::string refreshPath = "/v2/auth/refresh";

// A 200 account answer for the given id and server-side kind text. The email is fixed, which the
// `registered` and `anonymous` values below rely on.
http::FakeHttpClient::Answer accountAnswer(const std::string& id, const std::string& kind)
{
    return http::FakeHttpClient::Answer::json(
        200, nlohmann::json{{"id", id}, {"kind", kind}, {"email", "me@example.com"}}.dump());
}

/// Both managers over the scripted server, as the container creates them.
class AccountManagerTest : public test::AuthManagerFixture {
protected:
    // The account manager is built over `*manager`, so it has to be created second. It is also
    // declared in this derived fixture, so it is destroyed before the base fixture's `manager`.
    // `runPending` then runs the startup work both managers queued, so a saved sign-in is fetched
    // at time 0.
    void startBoth()
    {
        manager = std::make_unique<AuthManager>(api, tokens, keychainQueue, scheduler, &resume, reporting());
        accounts = std::make_unique<AccountManager>(*manager, api, scheduler, reporting());
        QObject::connect(accounts.get(), &AccountManager::isLoggedOutChanged, accounts.get(),
                         [this] { loggedOutChanges.push_back(accounts->isLoggedOut()); });
        scheduler.runPending();
    }

    std::vector<bool> loggedOutChanges;
    std::unique_ptr<AccountManager> accounts;
};

TEST_F(AccountManagerTest, WithoutASavedSignInTheAccountStaysOffline)
{
    startBoth();
    scheduler.advance(10min);
    EXPECT_EQ(accounts->account(), Account::offline);
    EXPECT_FALSE(accounts->isLoggedOut());
    EXPECT_TRUE(requestTimes(accountPath).empty());
    EXPECT_TRUE(events.empty());
}

struct AnswerCase {
    const char* name;
    std::vector<http::FakeHttpClient::Answer> answers;
    Account account;
    bool loggedOut;
    // Seconds after start at which each `/v2/account` request went out. In the cases below,
    // retries show up one second apart.
    std::vector<double> requestTimes;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AccountAnswerTest : public AccountManagerTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AccountAnswerTest, SetsTheAccountOrTheLoggedOutFlag)
{
    for (const Answer& answer : GetParam().answers)
        script(accountPath, answer);
    // Ten extra 500 answers queued after the case's own answers. Any request beyond those the case
    // expects would appear in `requestTimes` and fail the comparison.
    script(accountPath, 10, Answer::json(500, "{}")); // later requests would show here
    saveSignedIn(provision(1h));
    startBoth();
    scheduler.advance(60s);

    EXPECT_EQ(accounts->account(), GetParam().account);
    EXPECT_EQ(accounts->isLoggedOut(), GetParam().loggedOut);
    EXPECT_EQ(requestTimes(accountPath), GetParam().requestTimes);
    // An `accountKindChanged` event is expected exactly once whenever the fetch ends in a
    // non-offline account, and never when it stays offline.
    const int kindChanges = GetParam().account.kind == AccountKind::offline ? 0 : 1;
    EXPECT_EQ(countEvents("accountKindChanged"), kindChanges);
}

using FakeAnswer = http::FakeHttpClient::Answer;
const Account registered{"acc-7f3e", AccountKind::registered, "me@example.com"};
const Account anonymous{"acc-7f3e", AccountKind::anonymous, "me@example.com"};

// A 404 or 401 that comes with a body, or an anonymous or unknown kind, sets the logged-out flag
// with no retry. An answer for a different account id leaves the account offline. A bodiless 404,
// a transport error, a redirect, an oversized answer or an oversized email is treated as a failure
// and retried at 1 s steps. Five failures in a row end the fetching, and the queued 500s never get
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, AccountAnswerTest,
    testing::Values(
        AnswerCase{"User", {accountAnswer("acc-7f3e", "user")}, registered, false, {0}},
        AnswerCase{"Anonymous", {accountAnswer("acc-7f3e", "anonymous")}, anonymous, true, {0}},
        AnswerCase{"UnknownKind", {accountAnswer("acc-7f3e", "unknown")}, anonymous, true, {0}},
        AnswerCase{"AnotherAccount", {accountAnswer("acc-other", "user")}, Account::offline, false, {0}},
        AnswerCase{"NotFoundWithBody", {FakeAnswer::json(404, R"({"error":{"message":"gone"}})")}, Account::offline, true, {0}},
        AnswerCase{"RefusedWithoutBody", {FakeAnswer::json(401, "")}, Account::offline, true, {0}},
        AnswerCase{"NotFoundWithoutBody",
                   std::vector<FakeAnswer>(5, FakeAnswer::json(404, "")),
                   Account::offline, false, {0, 1, 2, 3, 4}},
        AnswerCase{"TransportFailuresThenUser",
                   {FakeAnswer::transport(http::UrlErrorCode::timedOut), FakeAnswer::transport(http::UrlErrorCode::timedOut),
                    accountAnswer("acc-7f3e", "user")},
                   registered, false, {0, 1, 2}},
        // A redirect elsewhere is a server failure, never the server's word on the account.
        AnswerCase{"RedirectsElsewhereThenUser",
                   {FakeAnswer::redirect(301, "https://elsewhere.example/v2/account"),
                    FakeAnswer::redirect(302, "https://elsewhere.example/v2/account"),
                    FakeAnswer::redirect(307, "http://127.0.0.1:1/v2/account"),
                    FakeAnswer::redirect(308, "https://elsewhere.example/v2/account"), accountAnswer("acc-7f3e", "user")},
                   registered, false, {0, 1, 2, 3, 4}},
        AnswerCase{"AnswerOverTheCapThenUser",
                   {FakeAnswer::json(200, std::string(http::maxResponseBytes + 1, ' ')), accountAnswer("acc-7f3e", "user")},
                   registered, false, {0, 1}},
        AnswerCase{"AbsurdEmailsAreRefused",
                   std::vector<FakeAnswer>(5, FakeAnswer::json(200, nlohmann::json{{"id", "acc-7f3e"}, {"kind", "user"},
                                                                                    {"email", std::string(1'000'000, 'e')}}
                                                                         .dump())),
                   Account::offline, false, {0, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountManagerTest, ViewsReadTheAccountThroughNotifyingProperties)
{
    saveSignedIn(provision(1h));
    startBoth();
    const QMetaObject* meta = accounts->metaObject();
    for (const char* name : {"account", "isHavingConnectionIssues", "isLoggedOut"}) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        // Each property must exist and have a notify signal, so that views reading them are told
        // when they change.
        EXPECT_TRUE(property.isValid() && property.hasNotifySignal()) << name;
    }
    const QVariantMap shown = accounts->property("account").toMap();
    EXPECT_EQ(shown.value("id").toString(), "acc-7f3e");
    // The view gets the kind as its stored text, "registered", not as the server's "user".
    EXPECT_EQ(shown.value("kind").toString(), "registered");
    EXPECT_EQ(shown.value("email").toString(), "me@example.com");
    EXPECT_FALSE(accounts->property("isLoggedOut").toBool());
    EXPECT_FALSE(accounts->property("isHavingConnectionIssues").toBool());
}

TEST_F(AccountManagerTest, FiveFailuresPauseTheFollowingFor10s)
{
    script(accountPath, 5, Answer::transport(http::UrlErrorCode::cannotConnectToHost));
    saveSignedIn(provision(1h));
    startBoth();
    // By 6 s the five failed fetches at 0 to 4 s have started the 10 s pause.
    scheduler.advance(6s);

    // Another account signs in meanwhile: it is only seen once the pause is over.
    AuthProvision other = *AuthProvision::fromTokens(access(1h, "user", "acc-2"), refresh());
    script(accountPath, accountAnswer("acc-2", "user"));
    manager->updateAuthState(other);
    scheduler.advance(20s);

    // The other account is fetched at 14 s, which is 4 s (the fifth failure) plus the 10 s pause,
    // rather than as soon as it signed in at 6 s.
    EXPECT_EQ(requestTimes(accountPath), (std::vector<double>{0, 1, 2, 3, 4, 14}));
    EXPECT_EQ(accounts->account().id, "acc-2");
}

TEST_F(AccountManagerTest, AnUnchangedStatusFetchesNothingMore)
{
    saveSignedIn(provision(1h));
    startBoth();
    scheduler.advance(20min);
    // Over 20 minutes with no change of status, the only fetch is the one at start-up.
    EXPECT_EQ(requestTimes(accountPath), std::vector<double>{0});
    EXPECT_EQ(accounts->account(), registered);
}

TEST_F(AccountManagerTest, AChangeSignalWithTheSamePairCallsNoHandler)
{
    const AuthProvision signedIn = provision(1h);
    const AuthProvision other = *AuthProvision::fromTokens(access(1h, "user", "acc-2"), refresh());
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"status signal", [&] { emit manager->statusChanged(); }},
        {"account id signal", [&] { emit manager->currentAccountIdChanged(); }},
        {"another account and back before the read", [&] {
             manager->updateAuthState(other);
             // Both updates run synchronously before the scheduler advances, so by the time a
             // handler could compare the pair it is back to its old value.
             manager->updateAuthState(signedIn);
         }},
    };
    saveSignedIn(signedIn);
    startBoth();
    scheduler.advance(5s);
    ASSERT_EQ(requestTimes(accountPath).size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        scheduler.advance(5s);
        EXPECT_EQ(requestTimes(accountPath).size(), 1u) << "a handler ran for an unchanged pair";
    }
}

TEST_F(AccountManagerTest, ConnectionIssuesShowFromTheFifthRefreshAttempt)
{
    script(refreshPath, 5, Answer::json(503, "{}"));
    // The saved token expired 60 s ago, so start-up goes straight into refreshing and meets the
    // five scripted 503s.
    saveSignedIn(provision(-60s));
    startBoth();
    std::vector<std::pair<std::int64_t, bool>> seenByRetry;
    QObject::connect(manager.get(), &AuthManager::statusChanged, manager.get(), [&] {
        if (manager->status().kind() == AuthStatus::Case::refreshing)
            scheduler.post([&, n = manager->status().retryNumber()] {
                seenByRetry.emplace_back(n, accounts->isHavingConnectionIssues());
            });
    });
    scheduler.advance(5min);

    // The flag stays false through retry 3 and shows from retry 4. The sixth refresh, which is
    // unscripted, succeeds, and the flag is cleared.
    EXPECT_EQ(seenByRetry, (std::vector<std::pair<std::int64_t, bool>>{
                               {1, false}, {2, false}, {3, false}, {4, true}, {5, true}}));
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_FALSE(accounts->isHavingConnectionIssues());
}

TEST_F(AccountManagerTest, TheSameKindAgainReportsNoEvent)
{
    saveSignedIn(provision(-60s));
    startBoth();
    scheduler.advance(5s);
    // A forced refresh passes through refreshing and back to authorized: a second fetch.
    manager->setShouldForceAuthTokenRefresh(true);
    manager->scheduleAuthTokenRefresh();
    scheduler.advance(5s);

    // The first fetch follows the start-up refresh and the second follows the forced one. Both
    // return the same registered kind, so only the first produces an event.
    EXPECT_EQ(requestTimes(accountPath).size(), 2u);
    EXPECT_EQ(events, (std::vector<foundation::AnalyticsEvent>{
                          foundation::AnalyticsEvent::accountKindChanged("registered", "acc-7f3e")}));
}

TEST_F(AccountManagerTest, ApplyingASignInSavesFetchesAndRefreshesOnce)
{
    startBoth();
    scheduler.advance(1s);
    const AuthProvision signedIn = provision(1h);

    accounts->applyAuthProvision(signedIn);
    scheduler.advance(1min);

    EXPECT_EQ(savedProvision().has_value(), true);
    EXPECT_EQ(manager->state().provision->id, signedIn.id);
    // The forced refresh replaces the token, and the saved provision must match the refreshed
    // state, not the one that was applied.
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized()) << "the refreshed token is saved too";
    EXPECT_EQ(accounts->account(), registered);
    EXPECT_EQ(requestTimes(refreshPath).size(), 1u) << "exactly one forced refresh";
    EXPECT_GE(requestTimes(accountPath).size(), 2u) << "the sign-in's own fetch and the poll's";
    EXPECT_FALSE(manager->isRefreshAuthTokenScheduled());
}

TEST_F(AccountManagerTest, ASignInWhoseAccountFetchFailsStandsWithoutARefresh)
{
    startBoth();
    scheduler.advance(1s);
    script(accountPath, Answer::json(500, "{}"));
    const AuthProvision signedIn = provision(1h);
    accounts->applyAuthProvision(signedIn);
    scheduler.runPending();

    EXPECT_EQ(savedProvision(), signedIn.serialized());
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_TRUE(requestTimes(refreshPath).empty());
    // The logged text is the fixed prefix followed by the failure's own description, which is
    // empty for this 500.
    EXPECT_NE(debug.remoteLog().find("Error getting account after auth: \n"), std::string::npos);
}

TEST_F(AccountManagerTest, AManagerGoneWhileTheAccountIsOnItsWayTouchesNothing)
{
    // The answer arrives 1 s after the request, so at 500 ms it is still pending when the account
    // manager is destroyed.
    script(accountPath, accountAnswer("acc-7f3e", "user").after(1s));
    saveSignedIn(provision(1h));
    startBoth();
    scheduler.advance(500ms);
    ASSERT_EQ(requestTimes(accountPath).size(), 1u);
    testing::internal::CaptureStdout();
    accounts.reset();
    scheduler.advance(5s);
    // Once the answer lands, it must not reach the destroyed manager. That shows up here as
    // nothing written to stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing printed for a manager that is gone";
}

TEST_F(AccountManagerTest, LoggingOutLeavesNoTokenInTheKeychain)
{
    const AuthProvision signedIn = provision(1h);
    saveSignedIn(signedIn);
    startBoth();
    scheduler.advance(5s);
    ASSERT_EQ(accounts->account(), registered);

    accounts->logOut();
    scheduler.advance(5s);

    // Logging out raises the flag at once. The deauthorized status that follows then clears it
    // again.
    EXPECT_EQ(loggedOutChanges, (std::vector<bool>{true, false})) << "raised, then cleared by the signed-out status";
    EXPECT_EQ(accounts->account(), Account::offline);
    EXPECT_EQ(manager->status(), AuthStatus::deauthorized());
    EXPECT_EQ(savedProvision(), "");
    // The device id survives the logout, while both tokens and the saved provision are removed.
    EXPECT_EQ(keychainItem(AuthState::deviceIdKey()), deviceId);
    EXPECT_EQ(tokens.authToken(), std::nullopt);
    EXPECT_EQ(tokens.refreshToken(), std::nullopt);
}

} // namespace
