/*
 * Drives the QML SettingsView through a screen harness, bound to a real SettingsViewModel whose
 * services are a fake login item, a feedback API that holds its success callback, a lambda that
 * always reports an offline account, one that always yields an empty optional, and an analytics
 * sink that drops every event. SetUp sets the model as a context property before showing the view,
 * because the QML names testSettingsModel when it is built. Tests cover sending feedback, where
 * the sent toast lies, how the launch-at-login switch follows registration, and how strongly an on
 * switch contrasts with an off one.
 */
#include "ScreenHarness.h"

#include "app/support/Contrast.h"
#include "app/ui/Theme.h"
#include "app/views/SettingsViewModel.h"
#include "platform/loginitem/FakeLoginItemService.h"

#include <QQmlContext>

namespace murmurix {
namespace {

/// Takes feedback and keeps the answer for the test to give.
class HeldFeedbackApi final : public server::ApiServiceFeedback {
public:
    // Records the content argument and keeps onSuccess without calling it, so each send stays in
    // flight until a test calls answer. The failure callback is dropped, so this fake can only
    // succeed. A later send overwrites the held callback.
    void sendFeedback(const std::string&, const std::string&, const std::string& content, const std::string&,
                      server::OnSuccess<server::JsonObject> onSuccess, server::OnFailure) override
    {
        contents.push_back(content);
        answer = std::move(onSuccess);
    }
    std::vector<std::string> contents;
    server::OnSuccess<server::JsonObject> answer;
};

class SettingsViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        model = new app::SettingsViewModel(app::SettingsViewModel::Services{
            screen.shell.defaults, loginItem, api, [] { return server::Account::offline; },
            [] { return std::optional<std::string>(); }, [](const foundation::AnalyticsEvent&) {}});
        screen.shell.engine.rootContext()->setContextProperty("testSettingsModel", model);
        screen.show("SettingsView { anchors.fill: parent; viewModel: testSettingsModel }", {1024, 640});
        // Runs after show, so the window exists; as the model's Qt parent, the window deletes it,
        // which is why the fixture never deletes the model.
        model->setParent(screen.window.get());
    }
    // Clicks the editor to focus it, then sends one key click per character; toLatin1 means only
    // Latin-1 text types as written.
    void type(const QString& text)
    {
        screen.click("feedbackEditor");
        for (const QChar c : text)
            QTest::keyClick(screen.window.get(), c.toLatin1());
    }
    bool sendEnabled() const { return screen.item("sendFeedbackButton")->isEnabled(); }

    test::ScreenHarness screen;
    loginitem::FakeLoginItemService loginItem;
    HeldFeedbackApi api;
    app::SettingsViewModel* model = nullptr;
};

TEST_F(SettingsViewTest, TypedFeedbackIsSentOnceAndTheEditorEmptiesOnSuccess)
{
    EXPECT_FALSE(sendEnabled());
    // The three blanks keep the button off but stay in the editor, which is why the content sent
    // later is "   Nice" rather than "Nice".
    type("   ");
    EXPECT_FALSE(sendEnabled()) << "blanks alone are not feedback";
    type("Nice");
    ASSERT_TRUE(sendEnabled());

    screen.click("sendFeedbackButton");
    EXPECT_FALSE(sendEnabled()) << "off while sending";
    // While the first send is held, this second click must not reach sendFeedback, so contents has
    // exactly one entry.
    screen.click("sendFeedbackButton");
    ASSERT_EQ(api.contents, std::vector<std::string>{"   Nice"});

    // Calling the held callback completes the send; QTRY_COMPARE keeps processing events until the
    // editor text is empty or it times out.
    api.answer(server::JsonObject::object());
    QTRY_COMPARE(screen.item("feedbackEditor")->property("text").toString(), QString());
    EXPECT_TRUE(model->showToast());
    EXPECT_FALSE(sendEnabled());
}

TEST_F(SettingsViewTest, TheSentToastLiesWhollyInsideTheWindow)
{
    type("Nice");
    screen.click("sendFeedbackButton");
    api.answer(server::JsonObject::object());
    QQuickItem* capsule = screen.item("toastCapsule");
    ASSERT_TRUE(capsule);

    // Waits until the toast is fully opaque, so its geometry is measured in its shown state.
    QTRY_COMPARE(capsule->opacity(), 1.0);
    // The capsule's bounds in scene coordinates must fit inside a rectangle of the window's size
    // at the origin; on failure the message prints that rectangle.
    const QRectF inWindow = capsule->mapRectToScene(capsule->boundingRect());
    EXPECT_TRUE(QRectF(QPointF(0, 0), screen.window->size()).contains(inWindow))
        << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height();
}

TEST_F(SettingsViewTest, TheLaunchSwitchRegistersTheLoginItem)
{
    screen.click("launchAtLoginSwitch");
    EXPECT_EQ(loginItem.status(), loginitem::LoginItemStatus::enabled);
    EXPECT_TRUE(model->launchAtLogin());
    // With registration refused, the next click switches off and the one after tries to switch on
    // again; the refusal must leave both the model and the QML switch off.
    loginItem.refuseRegistration = true;
    screen.click("launchAtLoginSwitch");
    screen.click("launchAtLoginSwitch");
    EXPECT_FALSE(model->launchAtLogin()) << "a refused registration turns the switch back off";
    EXPECT_FALSE(screen.item("launchAtLoginSwitch")->property("checked").toBool());
}

TEST_F(SettingsViewTest, AnOnSwitchStandsOutMoreThanAnOffOneInBothAppearances)
{
    model->setLaunchAtLogin(true);
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        SCOPED_TRACE(appearance == ui::Appearance::dark ? "dark" : "light");
        ui::Theme::shared().forceAppearance(appearance);
        const QImage shot = screen.window->grabWindow();
        const QColor ground = ui::Theme::shared().windowBackground();
        // How far the switch's pixels stand out from the window, on average.
        const auto weight = [&](const char* name) {
            // Averages, over every screenshot pixel inside the switch's indicator, the contrast
            // ratio against the window background; a 40x20 indicator, for example, sums 800 ratios
            // and divides by 800.
            auto* indicator = screen.item(name)->property("indicator").value<QQuickItem*>();
            const QRect area = indicator->mapRectToScene(indicator->boundingRect()).toAlignedRect();
            double sum = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    sum += test::contrastRatio(shot.pixelColor(x, y), ground);
            // The inclusive loops visit width times height pixels, because QRect's right and
            // bottom are left+width-1 and top+height-1.
            return sum / (area.width() * area.height());
        };
        EXPECT_TRUE(screen.item("launchAtLoginSwitch")->property("checked").toBool());
        // The on switch must average more than twice the off betaSwitch's contrast; SCOPED_TRACE
        // names the appearance that failed.
        EXPECT_GT(weight("launchAtLoginSwitch"), 2 * weight("betaSwitch")) << "on weighs twice off";
    }
    // Clears the forced appearance so the shared theme does not carry into later tests.
    ui::Theme::shared().forceAppearance(std::nullopt);
}

} // namespace
} // namespace murmurix
