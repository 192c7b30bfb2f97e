// The auth and account managers against the stand-in and the GNOME Keyring of the test services.
// The managers run on the stand-in's virtual clock, so token lifetimes and the managers' waits
// agree; the HTTP exchanges are real.

#include "StandInClientFixture.h"

#include "foundation/SecureStorageKeychainService.h"
#include "foundation/SecureStorageQueue.h"
#include "platform/http/ScriptedServer.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "platform/power/ResumeNotifier.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;

namespace {

/// The real keyring, with the items of this test under a service of their own so that tests
/// running at the same time never share them. Removes what it stored.
class PrivateKeyring final : public keychain::SecretStore {
public:
    ~PrivateKeyring() override
    {
        for (const keychain::ItemKey& key : written_)
            keyring_.deleteItem(key);
    }
    keychain::KeychainResult addOrReplace(const keychain::ItemKey& key, const std::string& data) override
    {
        written_.insert(privateKey(key));
        return keyring_.addOrReplace(privateKey(key), data);
    }
    keychain::KeychainCopyResult copyMatching(const keychain::ItemKey& key) override
    {
        return keyring_.copyMatching(privateKey(key));
    }
    keychain::KeychainResult deleteItem(const keychain::ItemKey& key) override
    {
        return keyring_.deleteItem(privateKey(key));
    }

private:
    keychain::ItemKey privateKey(const keychain::ItemKey& key) const { return {key.service + suffix_, key.account}; }

    keychain::LibsecretSecretStore keyring_;
    const std::string suffix_ = "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::set<keychain::ItemKey> written_;
};

/// Sends what the process writes to standard output and standard error into files until read.
class CapturedOutput {
public:
    CapturedOutput() : out_(dir_.file("stdout")), err_(dir_.file("stderr"))
    {
        std::fflush(nullptr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        redirect(1, out_);
        redirect(2, err_);
    }
    ~CapturedOutput() { restore(); }

    /// Stops capturing, replays what was captured and returns it.
    std::string finish()
    {
        restore();
        std::string text = read(out_) + read(err_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return text;
    }

private:
    static void redirect(int fd, const std::string& path)
    {
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
    }
    static std::string read(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }
    void restore()
    {
        if (savedOut_ < 0)
            return;
        std::cout.flush();
        std::fflush(nullptr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    test::TempDir dir_;
    std::string out_, err_;
    int savedOut_ = -1, savedErr_ = -1;
};

class SignInAgainstStandInTest : public test::StandInClientFixture {
protected:
    void SetUp() override
    {
        StandInClientFixture::SetUp();
        control("/__control/config", nlohmann::json{{"accessTokenLifetimeSec", 600}});
        startManagers();
        // The keyring is read in the background; the checks start once it has answered.
        ASSERT_TRUE(pump([&] { return auth->status() != AuthStatus::idle(); }));
    }
    void TearDown() override { stopManagers(); }

    void startManagers()
    {
        auth = std::make_unique<AuthManager>(*api, tokens, keychainQueue, serverClock, &resume, reporting());
        QObject::connect(auth.get(), &AuthManager::statusChanged, auth.get(), [this] {
            statuses.push_back(auth->status());
            if (auth->state().provision)
                rememberSecrets(*auth->state().provision);
        });
        accounts = std::make_unique<AccountManager>(*auth, *api, serverClock, reporting());
    }
    void stopManagers()
    {
        accounts.reset();
        auth.reset();
    }

    ManagerReporting reporting() { return {[](const foundation::AnalyticsEvent&) {}, &debug}; }

    /// Runs the real event loop and what falls due on the virtual clock until `done` holds.
    bool pump(const std::function<bool()>& done)
    {
        return test::waitFor([&] {
            serverClock.runPending();
            return done();
        });
    }
    /// Moves the virtual clock on in steps, letting the exchanges each step starts complete.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 500ms)
    {
        for (auto done = 0ms; done < by; done += step) {
            serverClock.advance(step);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    template <typename T>
    T await(QCoro::Task<T> task)
    {
        std::optional<T> out;
        test::storeResult(std::move(task), out);
        EXPECT_TRUE(pump([&] { return out.has_value(); }));
        return std::move(*out);
    }

    /// Signs in as the login screen does: a code, the phone's confirmation, the exchange.
    void signInByQr()
    {
        auto code = await(auth->codeQr("Desk"));
        ASSERT_TRUE(code.ok());
        EXPECT_FALSE(await(auth->checkQrStatus(code.value().id)).value());
        control("/__control/qr/confirm", nlohmann::json{{"codeId", code.value().id}});
        EXPECT_TRUE(await(auth->checkQrStatus(code.value().id)).value());
        auto provision = await(auth->obtainProvision(AuthCredential::qr(code.value().id)));
        ASSERT_TRUE(provision.ok());
        rememberSecrets(provision.value());
        accounts->applyAuthProvision(provision.value());
        ASSERT_TRUE(pump([&] {
            return accounts->account().kind == AccountKind::registered && !auth->isRefreshAuthTokenScheduled() &&
                   auth->status() == AuthStatus::authorized();
        }));
    }

    int refreshRequests() { return requestsTo("/v2/auth/refresh"); }

    void rememberSecrets(const AuthProvision& provision)
    {
        secrets.insert(provision.authInfo.jwt);
        secrets.insert(provision.refreshInfo.jwt);
        secrets.insert(provision.refreshInfo.refreshToken);
        secrets.insert(provision.serialized());
    }
    /// Every secret seen in the test that `text` holds.
    /// What the keyring holds under `key` once the saves asked for have been written.
    std::optional<std::string> stored(const std::string& key)
    {
        keychainQueue.waitUntilIdle();
        return storage.get(key);
    }

    std::vector<std::string> leaked(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& secret : secrets)
            if (text.find(secret) != std::string::npos)
                found.push_back(secret.substr(0, 12) + "...");
        return found;
    }

    PrivateKeyring keyring;
    foundation::SecureStorageKeychainService storage{keyring};
    foundation::SecureStorageQueue keychainQueue{storage, serverClock};
    foundation::Debug debug{serverClock};
    power::ResumeNotifier resume;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AccountManager> accounts;
    std::vector<AuthStatus> statuses;
    std::set<std::string> secrets;
};

TEST_F(SignInAgainstStandInTest, SignInRefreshRestartAndRejection)
{
    ASSERT_TRUE(pump([&] { return auth->status() == AuthStatus::deauthorized(); }));
    signInByQr();
    const std::string signInId = auth->state().provision->id;
    EXPECT_EQ(accounts->account().id, *auth->currentAccountId());
    EXPECT_EQ(refreshRequests(), 1) << "the sign-in forces one refresh";
    EXPECT_EQ(stored(AuthState::provisionKey()), auth->state().provision->serialized());

    // Checks at 120 s and 240 s leave the token alone; the one at 360 s refreshes it, 240 s
    // before it expires.
    const auto firstExpiry = auth->state().provision->authInfo.expirationDate;
    advance(300s);
    EXPECT_EQ(refreshRequests(), 1);
    advance(70s);
    ASSERT_TRUE(pump([&] { return refreshRequests() == 2 && auth->status() == AuthStatus::authorized(); }));
    EXPECT_GT(auth->state().provision->authInfo.expirationDate, firstExpiry);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), AuthStatus::deauthorized()), 1) << "only at the start";

    // A new launch restores the signed-in state from the keychain.
    stopManagers();
    tokens.setAuthToken(std::nullopt);
    tokens.setRefreshToken(std::nullopt);
    startManagers();
    ASSERT_TRUE(pump([&] {
        return auth->status() == AuthStatus::authorized() && accounts->account().kind == AccountKind::registered;
    }));
    EXPECT_EQ(auth->state().provision->id, signInId);

    // The server refuses the refresh token: the device is signed out and the keychain forgets it.
    injectFault({{"path", "/v2/auth/refresh"}, {"kind", "status"}, {"status", 401}, {"count", 1}});
    auth->setShouldForceAuthTokenRefresh(true);
    auth->scheduleAuthTokenRefresh();
    ASSERT_TRUE(pump([&] { return auth->status() == AuthStatus::deauthorized(); }));
    EXPECT_EQ(stored(AuthState::provisionKey()), "");
    EXPECT_TRUE(pump([&] { return accounts->account() == Account::offline && !auth->isRefreshAuthTokenScheduled(); }));
}

TEST_F(SignInAgainstStandInTest, TokensThatLive200sAreNotRefreshedOverAndOver)
{
    control("/__control/config", nlohmann::json{{"accessTokenLifetimeSec", 200}});
    signInByQr();
    advance(30s);
    EXPECT_LE(refreshRequests(), 3) << "in the first 30 s";

    // Later each token is refreshed once, about half-way through its life, and never runs out.
    advance(270s);
    EXPECT_LE(refreshRequests(), 6);
    EXPECT_GE(refreshRequests(), 2) << "the token was refreshed before it ran out";
    EXPECT_EQ(auth->status(), AuthStatus::authorized());
    EXPECT_FALSE(accounts->isLoggedOut());
}

TEST_F(SignInAgainstStandInTest, ServerErrorsThenSuccessKeepTheDeviceSignedIn)
{
    signInByQr();
    injectFault({{"path", "/v2/auth/refresh"}, {"kind", "status"}, {"status", 500}, {"count", 3}});
    statuses.clear();
    auth->setShouldForceAuthTokenRefresh(true);
    auth->scheduleAuthTokenRefresh();
    for (int step = 0; step < 200 && !(refreshRequests() == 5 && auth->status() == AuthStatus::authorized()); ++step)
        advance(1s);

    EXPECT_EQ(refreshRequests(), 5) << "the sign-in's, three failures, then success";
    EXPECT_EQ(statuses, (std::vector<AuthStatus>{AuthStatus::refreshing(0), AuthStatus::refreshing(1),
                                                 AuthStatus::refreshing(2), AuthStatus::refreshing(3),
                                                 AuthStatus::authorized()}));
    EXPECT_FALSE(accounts->isLoggedOut());
    EXPECT_EQ(stored(AuthState::provisionKey()), auth->state().provision->serialized());
}

// A server or proxy that redirects the refresh or the account request to another host: that host
// receives nothing, the device stays signed in, and the requests are tried again at home.
TEST_F(SignInAgainstStandInTest, RedirectsToAnotherHostGetNoTokenAndSignNobodyOut)
{
    signInByQr();
    test::ScriptedServer elsewhere;
    const int accountRequests = requestsTo("/v2/account");
    for (const std::string path : {"/v2/auth/refresh", "/v2/account"}) {
        for (int status : {301, 302, 307, 308})
            injectFault({{"path", path}, {"kind", "status"}, {"status", status}, {"location", elsewhere.url(path)}});
    }
    CapturedOutput output;
    statuses.clear();
    auth->setShouldForceAuthTokenRefresh(true);
    auth->scheduleAuthTokenRefresh();
    auto settled = [&] {
        return refreshRequests() == 6 && requestsTo("/v2/account") >= accountRequests + 5 &&
               auth->status() == AuthStatus::authorized() && state()["faults"].empty();
    };
    for (int step = 0; step < 600 && !settled(); ++step)
        advance(1s);
    const std::string printed = output.finish();

    EXPECT_TRUE(elsewhere.received().empty()) << elsewhere.received().front().head;
    EXPECT_EQ(refreshRequests(), 6) << "the sign-in's, four redirects, then success";
    EXPECT_GE(requestsTo("/v2/account"), accountRequests + 5) << "four redirects, then the account";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), AuthStatus::deauthorized()), 0);
    EXPECT_EQ(auth->status(), AuthStatus::authorized());
    EXPECT_EQ(accounts->account().kind, AccountKind::registered);
    EXPECT_FALSE(accounts->isLoggedOut());
    EXPECT_EQ(stored(AuthState::provisionKey()), auth->state().provision->serialized());
    const std::string origin = http::originText(elsewhere.url());
    EXPECT_NE(printed.find("POST /v2/auth/refresh: Refused a redirect (status 301): to " + origin), std::string::npos);
    EXPECT_NE(printed.find("GET /v2/account: Refused a redirect (status 308): to " + origin), std::string::npos);
}

TEST_F(SignInAgainstStandInTest, NoTokenReachesTheOutputTheLogOrAFileAndLogOutForgetsThem)
{
    CapturedOutput output;
    signInByQr();
    advance(370s);
    ASSERT_TRUE(pump([&] { return refreshRequests() == 2 && auth->status() == AuthStatus::authorized(); }));
    // An e-mail sign-in prints its answer.
    auto byEmail = await(auth->obtainProvision(AuthCredential::email("me@example.com", "000000")));
    ASSERT_TRUE(byEmail.ok());
    rememberSecrets(byEmail.value());
    accounts->logOut();
    ASSERT_TRUE(pump([&] { return auth->status() == AuthStatus::deauthorized(); }));
    const std::string printed = output.finish();

    ASSERT_GE(secrets.size(), 8u);
    EXPECT_EQ(leaked(printed), std::vector<std::string>{});
    EXPECT_EQ(leaked(debug.remoteLog()), std::vector<std::string>{});
    EXPECT_NE(debug.remoteLog().find("Obtained auth provision: "), std::string::npos);

    // The keychain keeps the device id and an empty provision.
    EXPECT_EQ(stored(AuthState::provisionKey()), "");
    EXPECT_EQ(stored(AuthState::deviceIdKey()), auth->state().deviceId);
    EXPECT_EQ(tokens.authToken(), std::nullopt);

    QDirIterator files(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        EXPECT_EQ(leaked(file.readAll().toStdString()), std::vector<std::string>{}) << file.fileName().toStdString();
    }
}

} // namespace
