// Tokens that live a few minutes, and a computer clock that runs ahead of the server's: the
// application's own container, on the real network, refreshes its token against the stand-in in
// this process no more often than the token's lifetime asks for. Both clocks are virtual and move
// together; the device's may run ahead.

#include "app/integration/StandInEnvironment.h"
#include "app/shell/DependencyContainer.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"
#include "server/integration/StandInClientFixture.h"

namespace murmurix::app {
namespace {

using namespace std::chrono_literals;

struct ClockCase {
    const char* name;
    std::chrono::hours deviceAhead;
};
void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class RefreshAgainstStandIn : public test::StandInClientFixture, public testing::WithParamInterface<ClockCase> {
protected:
    void SetUp() override
    {
        StandInClientFixture::SetUp();
        control("/__control/config", nlohmann::json{{"accessTokenLifetimeSec", 200}});

        shell::DependencyContainer::Environment env = test::standInEnvironment(server->baseUrl().toStdString());
        env.scheduler = &deviceClock;
        env.debug = &debug;
        env.secretStore = &secrets;
        // Requests are timed by the real clock: the virtual ones move on faster than they travel.
        env.http = &http;
        env.audioHardware = &hardware;
        env.capturePermissions = &permissions;
        env.mainWindow = &noWindow;
        env.fileStorage = [this]() -> foundation::FileStorageServiceDefault& { return files; };
        env.xStorage = [this]() -> foundation::XFileStorageService& { return xStorage; };
        container = std::make_unique<shell::DependencyContainer>(env);
    }
    void TearDown() override { container.reset(); }

    /// Runs the event loop and what is due on both clocks until `done` holds.
    bool pump(const std::function<bool()>& done)
    {
        return test::waitFor([&] {
            serverClock.runPending();
            deviceClock.runPending();
            return done();
        });
    }
    /// Moves both clocks on together in steps, letting the exchanges each step starts complete.
    void advance(std::chrono::milliseconds by)
    {
        for (auto done = 0ms; done < by; done += 500ms) {
            serverClock.advance(500ms);
            deviceClock.advance(500ms);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    int refreshRequests()
    {
        const nlohmann::json server = state();
        int count = 0;
        for (const auto& entry : server["requests"])
            count += entry["path"] == "/v2/auth/refresh";
        return count;
    }

    runtime::VirtualScheduler deviceClock{runtime::VirtualScheduler::defaultStart() + GetParam().deviceAhead};
    test::TempDir dir;
    foundation::Debug debug{deviceClock};
    keychain::FakeSecretStore secrets;
    hal::VirtualAudioHardware hardware;
    tcc::FakeCapturePermissions permissions;
    test::NoWindow noWindow;
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", deviceClock};
    foundation::XFileStorageService xStorage{"xStorage", dir.path(), deviceClock, debug};
    std::unique_ptr<shell::DependencyContainer> container;
};

TEST_P(RefreshAgainstStandIn, TokensThatLive200sAreRefreshedAboutHalfWayThroughTheirLife)
{
    server::AuthManager& auth = container->authManager();
    ASSERT_TRUE(pump([&] { return auth.status() == server::AuthStatus::deauthorized(); }));
    const nlohmann::json issued = control("/__control/tokens", nlohmann::json{{"accountId", "A"}});
    auto provision = server::AuthProvision::fromTokens(issued["authToken"].get<std::string>(),
                                                        issued["refreshToken"].get<std::string>());
    ASSERT_TRUE(provision);
    container->accountManager().applyAuthProvision(*provision);
    ASSERT_TRUE(pump([&] {
        return auth.status() == server::AuthStatus::authorized() &&
               container->accountManager().account().kind == server::AccountKind::registered;
    }));

    advance(30s);
    EXPECT_LE(refreshRequests(), 3) << "in the first 30 s";
    advance(270s);
    EXPECT_GE(refreshRequests(), 2) << "the token was refreshed before it ran out";
    EXPECT_LE(refreshRequests(), 6);
    EXPECT_EQ(auth.status(), server::AuthStatus::authorized());
    EXPECT_FALSE(container->accountManager().isLoggedOut());
}

INSTANTIATE_TEST_SUITE_P(ByDeviceClock, RefreshAgainstStandIn,
                         testing::Values(ClockCase{"ClockRight", 0h}, ClockCase{"ClockTwoHoursAhead", 2h}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace murmurix::app
