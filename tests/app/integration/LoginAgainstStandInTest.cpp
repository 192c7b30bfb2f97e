// The login screen's view model on the application's own container, against the stand-in in this
// process, with this computer's clock hours or minutes off the server's: each code lives as long
// as the server gives it, is checked meanwhile and renewed when it runs out, and a confirmation
// signs the device in.

#include "app/integration/ContainerAgainstStandIn.h"
#include "app/views/LoginViewModel.h"
#include "server/auth/AuthManager.h"

namespace murmurix::app {
namespace {

using namespace std::chrono_literals;
using test::ClockCase;

class LoginAgainstStandIn : public test::ContainerAgainstStandIn, public testing::WithParamInterface<ClockCase> {
protected:
    LoginAgainstStandIn() : ContainerAgainstStandIn(GetParam().deviceAhead) {}

    void SetUp() override
    {
        ContainerAgainstStandIn::SetUp();
        control("/__control/config", nlohmann::json{{"qrCodeLifetimeSec", codeLifetime.count()}});
        ASSERT_TRUE(pump([&] { return container->authManager().status() == server::AuthStatus::deauthorized(); }));
    }
    void TearDown() override
    {
        model.reset();
        ContainerAgainstStandIn::TearDown();
    }

    int codeRequests() { return requestsTo("/v2/auth/qr/code/"); }
    std::vector<nlohmann::json> checks()
    {
        return requestsWhere([](const std::string& path) {
            return path.starts_with("/v2/auth/qr/code/") && path.ends_with("/check");
        });
    }

    static constexpr std::chrono::seconds codeLifetime{30};
    std::unique_ptr<LoginViewModel> model = std::make_unique<LoginViewModel>();
};

TEST_P(LoginAgainstStandIn, CodesLiveTheirTimeAndAConfirmationSignsIn)
{
    model->setServices(container.get());
    ASSERT_TRUE(pump([&] { return model->hasQrCodeImage(); }));

    // The first code runs out at 30 s by the server's clock and is replaced; the second still lives.
    advance(45s);
    EXPECT_EQ(codeRequests(), 2);
    const auto checked = checks();
    EXPECT_GE(checked.size(), 15u) << "a check every 2 s";
    for (const auto& check : checked)
        EXPECT_EQ(check["status"], 200) << "a code the server has let go is not checked: " << check.dump();

    control("/__control/qr/confirm", nlohmann::json::object());
    for (int step = 0; step < 20 && !model->isLoggedIn(); ++step)
        advance(500ms);
    ASSERT_TRUE(model->isLoggedIn());
    EXPECT_TRUE(pump([&] { return container->authManager().status() == server::AuthStatus::authorized(); }));
    EXPECT_EQ(codeRequests(), 2);
}

INSTANTIATE_TEST_SUITE_P(ByDeviceClock, LoginAgainstStandIn,
                         test::skewedClocks(), test::clockCaseName);

} // namespace
} // namespace murmurix::app
