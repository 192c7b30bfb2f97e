// Tokens that live a few minutes, and a computer clock that runs ahead of the server's: the
// application's own container, on the real network, refreshes its token against the stand-in in
// this process no more often than the token's lifetime asks for. Both clocks are virtual and move
// together; the device's may run ahead.

#include "app/integration/ContainerAgainstStandIn.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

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

    int refreshRequests()
    {
        return static_cast<int>(requestsWhere([](const std::string& path) { return path == "/v2/auth/refresh"; }).size());
    }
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
                         testing::Values(ClockCase{"ClockRight", 0s}, ClockCase{"ClockTwoHoursAhead", 2h}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace murmurix::app
