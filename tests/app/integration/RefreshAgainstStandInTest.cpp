// Token timing with a computer clock off the server's: the application's own container, on the
// real network, refreshes its token against the stand-in in this process no more often than the
// token's lifetime asks for, and sends none that ran out while it was closed. Both clocks are
// virtual and move together; the device's may run ahead or behind.

#include "app/integration/ContainerAgainstStandIn.h"

namespace murmurix::app {
namespace {

using namespace std::chrono_literals;
using test::ClockCase;

class RefreshAgainstStandIn : public test::ContainerAgainstStandIn, public testing::WithParamInterface<ClockCase> {
protected:
    RefreshAgainstStandIn() : ContainerAgainstStandIn(GetParam().deviceAhead) {}

    void SetUp() override
    {
        ContainerAgainstStandIn::SetUp();
        control("/__control/config", nlohmann::json{{"accessTokenLifetimeSec", 200}});
    }

    int refreshRequests() { return requestsTo("/v2/auth/refresh"); }
};

TEST_P(RefreshAgainstStandIn, TokensThatLive200sAreRefreshedAboutHalfWayThroughTheirLife)
{
    signIn();
    server::AuthManager& auth = container->authManager();
    advance(30s);
    EXPECT_LE(refreshRequests(), 3) << "in the first 30 s";
    advance(270s);
    EXPECT_GE(refreshRequests(), 2) << "the token was refreshed before it ran out";
    EXPECT_LE(refreshRequests(), 6);
    EXPECT_EQ(auth.status(), server::AuthStatus::authorized());
    EXPECT_FALSE(container->accountManager().isLoggedOut());
}

INSTANTIATE_TEST_SUITE_P(ByDeviceClock, RefreshAgainstStandIn,
                         testing::Values(ClockCase{"ClockRight", 0s}, ClockCase{"ClockTwoHoursAhead", 2h}),
                         test::clockCaseName);

class RestartAgainstStandIn : public test::ContainerAgainstStandIn, public testing::WithParamInterface<ClockCase> {
protected:
    RestartAgainstStandIn() : ContainerAgainstStandIn(GetParam().deviceAhead) {}
};

// A sign-in kept in the keychain whose access token ran out while the application was closed: a
// clock behind the server's reads it as still valid, and sent as it is, the server refuses it as
// if the account were gone, which asks the user to sign in again.
TEST_P(RestartAgainstStandIn, ATokenThatRanOutWhileClosedIsNotSentAfterTheRestart)
{
    control("/__control/config", nlohmann::json{{"accessTokenLifetimeSec", 3600}});
    signIn();
    ASSERT_TRUE(pump([&] { return !container->authManager().isRefreshAuthTokenScheduled(); }));
    quit();
    serverClock.advance(2h);
    deviceClock.advance(2h);
    const std::size_t before = requestsWhere([](const std::string&) { return true; }).size();

    start();
    server::AuthManager& auth = container->authManager();
    ASSERT_TRUE(pump([&] { return auth.status() != server::AuthStatus::idle(); }));
    advance(30s);
    EXPECT_EQ(auth.status(), server::AuthStatus::authorized());
    EXPECT_FALSE(container->accountManager().isLoggedOut());
    EXPECT_EQ(container->accountManager().account().kind, server::AccountKind::registered);
    const auto sent = requestsWhere([](const std::string&) { return true; });
    ASSERT_GT(sent.size(), before);
    for (std::size_t i = before; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]["status"], 200) << sent[i].dump();
}

INSTANTIATE_TEST_SUITE_P(ByDeviceClock, RestartAgainstStandIn,
                         test::skewedClocks(), test::clockCaseName);

} // namespace
} // namespace murmurix::app
