/*
 * Exercises SettingsViewModel against test doubles built by the fixture: UserDefaults over an ini
 * file in a temporary directory, a fake login item service, a feedback API that only records each
 * call with its callbacks, and lambdas that read the fixture's account and user id and collect
 * every analytics event. The recorded callbacks run only when a test calls them, so each test
 * decides when and how the server answers and can check the model's state in between. make()
 * builds a model from the fixture's current fields, so tests set account or userId before calling
 * it.
 */
#include "app/views/SettingsViewModel.h"

#include "app/shell/UserDefaults.h"
#include "platform/loginitem/FakeLoginItemService.h"
#include "support/TempDir.h"

#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace murmurix::app {
namespace {

using foundation::AnalyticsEvent;
using server::ApiError;

/// The feedback call, answered by the test.
class FakeFeedbackApi final : public server::ApiServiceFeedback {
public:
    // One recorded send: the four strings as passed and both callbacks, kept so the test can
    // answer later with success or failure.
    struct Call {
        std::string userId, email, content, info;
        server::OnSuccess<server::JsonObject> onSuccess;
        server::OnFailure onFailure;
    };
    std::vector<Call> calls;

    void sendFeedback(const std::string& userId, const std::string& email, const std::string& content,
                      const std::string& info, server::OnSuccess<server::JsonObject> onSuccess,
                      server::OnFailure onFailure) override
    {
        // Nothing is invoked here, so after sendFeedback the model stays in its sending state
        // until the test runs one of the stored callbacks.
        calls.push_back({userId, email, content, info, std::move(onSuccess), std::move(onFailure)});
    }
};

class SettingsViewModelTest : public testing::Test {
protected:
    // Members are constructed in declaration order, and dir is declared before defaults, so the
    // temporary directory exists when its settings.ini path is taken.
    SettingsViewModelTest()
        : defaults(std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat))
    {
    }

    std::unique_ptr<SettingsViewModel> make()
    {
        // The account and user id lambdas read the fixture fields each time they are called, and
        // the event lambda appends to events, which tests clear between cases.
        return std::make_unique<SettingsViewModel>(SettingsViewModel::Services{
            defaults, loginItem, api, [this] { return account; }, [this] { return userId; },
            [this](const AnalyticsEvent& e) { events.push_back(e); }});
    }

    test::TempDir dir;
    shell::UserDefaults defaults;
    loginitem::FakeLoginItemService loginItem;
    FakeFeedbackApi api;
    // Tests that never sign in rely on this offline default; the failed-send test checks the user
    // id and the empty email it leads to.
    server::Account account = server::Account::offline;
    std::optional<std::string> userId;
    std::vector<AnalyticsEvent> events;
};

TEST_F(SettingsViewModelTest, LaunchAtLoginFollowsTheLoginItem)
{
    // Each case starts with the switch off and turns it on once; refuse makes the fake login item
    // turn the registration down.
    struct Case {
        const char* name;
        bool refuse;
        std::vector<AnalyticsEvent> events;
        bool endsOn;
        int unregisterCalls;
    };
    const Case cases[] = {
        {"registered", false, {AnalyticsEvent::settingsWindowAutoStartToggled(true)}, true, 0},
        // The switch is turned back off, which is a change of its own: an event and a removal.
        {"refused",
         true,
         {AnalyticsEvent::settingsWindowAutoStartToggled(true), AnalyticsEvent::settingsWindowAutoStartToggled(false)},
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Unregistering before zeroing unregisterCalls keeps this reset out of the count checked
        // below.
        loginItem.unregisterApp();
        loginItem.unregisterCalls = 0;
        loginItem.refuseRegistration = c.refuse;
        // Removing the stored value makes the model start off, which the assertion below checks,
        // instead of inheriting the previous case's result.
        defaults.remove(shell::UserDefaults::launchAtLogin);
        auto model = make();
        ASSERT_FALSE(model->launchAtLogin());

        model->setLaunchAtLogin(true);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(model->launchAtLogin(), c.endsOn);
        EXPECT_EQ(defaults.boolValue(shell::UserDefaults::launchAtLogin), c.endsOn);
        EXPECT_EQ(loginItem.unregisterCalls, c.unregisterCalls);
        // A second model built over the same defaults must read the stored value, not state held
        // by the first model.
        EXPECT_EQ(make()->launchAtLogin(), c.endsOn) << "a new window shows the stored value";
    }

    events.clear();
    loginItem.refuseRegistration = false;
    auto model = make();
    model->setLaunchAtLogin(true);
    // Setting the value the switch already has is no change: no second event and no second
    // registration.
    model->setLaunchAtLogin(true);
    model->setLaunchAtLogin(false);
    EXPECT_EQ(events, (std::vector{AnalyticsEvent::settingsWindowAutoStartToggled(true),
                                   AnalyticsEvent::settingsWindowAutoStartToggled(false)}));
    EXPECT_FALSE(model->launchAtLogin());
    // Turning the switch off removes the login item again.
    EXPECT_EQ(loginItem.status(), loginitem::LoginItemStatus::notRegistered);
}

TEST_F(SettingsViewModelTest, BetaSwitchReportsEachChangeAndStoresIt)
{
    auto model = make();
    model->setIsBetaUser(true);
    model->setIsBetaUser(true);
    model->setIsBetaUser(false);
    model->setIsBetaUser(true);
    EXPECT_EQ(events, (std::vector{AnalyticsEvent::settingsWindowBetaToggleChanged(true),
                                   AnalyticsEvent::settingsWindowBetaToggleChanged(false),
                                   AnalyticsEvent::settingsWindowBetaToggleChanged(true)}));
    EXPECT_TRUE(defaults.boolValue(shell::UserDefaults::isBetaUser));
    // The beta switch leaves the login item alone: nothing is registered and launch at login stays
    // off.
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_EQ(loginItem.registerCalls, 0);
}

TEST_F(SettingsViewModelTest, OnlyTextWithMoreThanWhiteSpaceCanBeSent)
{
    auto model = make();
    // The third case's no-break space must count as white space too, so the check is not limited
    // to ASCII blanks.
    const struct {
        const char* text;
        bool canSend;
    } cases[] = {{"", false}, {" ", false}, {" \n\t\u00a0", false}, {"a", true}, {"  ok \n", true}};
    for (const auto& c : cases) {
        model->setFeedbackText(QString::fromUtf8(c.text));
        EXPECT_EQ(model->canSendFeedback(), c.canSend) << '"' << c.text << '"';
        // Sending text that is not allowed must not reach the API; the assertion after the loop
        // checks that no call was made.
        if (!c.canSend) {
            model->sendFeedback();
        }
    }
    EXPECT_TRUE(api.calls.empty());
    // After the loop the text is "  ok \n", which may be sent; the second sendFeedback while the
    // first call is unanswered must be ignored, so exactly one call is recorded.
    model->sendFeedback();
    EXPECT_FALSE(model->canSendFeedback()) << "off while sending";
    model->sendFeedback();
    EXPECT_EQ(api.calls.size(), 1u);
}

TEST_F(SettingsViewModelTest, SuccessfulSendReportsAfterTheAnswerThenShowsTheToastAndEmptiesTheEditor)
{
    // A signed-in registered account supplies the user id and email sent with the feedback; the
    // text goes out untrimmed, as the content check below shows.
    account = server::Account{"acc-1", server::AccountKind::registered, "ann@example.com"};
    userId = "DEVICE-ID";
    auto model = make();
    model->setFeedbackText(QString::fromUtf8("  Great app 👩‍👩‍👧 \n"));
    model->sendFeedback();

    ASSERT_EQ(api.calls.size(), 1u);
    EXPECT_EQ(api.calls[0].userId, "acc-1");
    EXPECT_EQ(api.calls[0].email, "ann@example.com");
    EXPECT_EQ(api.calls[0].content, "  Great app 👩‍👩‍👧 \n");
    EXPECT_TRUE(model->isSending());
    EXPECT_FALSE(model->canSendFeedback());
    EXPECT_TRUE(events.empty()) << "nothing is reported before the answer";

    // Running the stored success callback delivers the answer; only now are the event, the toast
    // and the emptied editor expected, and the event's last argument is true because the account
    // has an email.
    api.calls[0].onSuccess(server::JsonObject::object());
    // 2 blanks, "Great app" (9), a blank, the family emoji (1), a blank, the line feed.
    EXPECT_EQ(events, std::vector{AnalyticsEvent::settingsWindowFeedbackSent(true, 15, true)});
    EXPECT_TRUE(model->showToast());
    EXPECT_TRUE(model->feedbackText().isEmpty());
    EXPECT_FALSE(model->isSending());
    EXPECT_TRUE(model->feedbackError().isEmpty());
}

TEST_F(SettingsViewModelTest, FailedSendIsShownAndKeepsTheText)
{
    auto model = make();
    model->setFeedbackText("It crashed");
    model->sendFeedback();
    ASSERT_EQ(api.calls.size(), 1u);
    EXPECT_EQ(api.calls[0].userId, "00000000-0000-0000-0000-000000000000") << "the placeholder before sign-in";
    EXPECT_EQ(api.calls[0].email, "");

    // The failure path writes to standard output; capturing it keeps that log out of the test
    // output and lets the test check that something was written.
    testing::internal::CaptureStdout();
    api.calls[0].onFailure(ApiError::httpError(503, "busy"));
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());

    // A failure reports two events: the sent event with success false and the length of "It
    // crashed", 10, then a failure event whose textLength field holds the same 10.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], AnalyticsEvent::settingsWindowFeedbackSent(false, 10, false));
    EXPECT_EQ(events[1].eventCase(), AnalyticsEvent::Case::settingsWindowFeedbackSendFailed);
    EXPECT_EQ(std::get<std::int64_t>(events[1].value("textLength")), 10);
    EXPECT_EQ(model->feedbackText(), "It crashed");
    EXPECT_FALSE(model->feedbackError().isEmpty());
    EXPECT_FALSE(model->showToast());
    EXPECT_TRUE(model->canSendFeedback()) << "the user can send again";

    // Retrying clears the shown error at once and makes a second call.
    model->sendFeedback();
    EXPECT_TRUE(model->feedbackError().isEmpty()) << "a new attempt clears the message";
    EXPECT_EQ(api.calls.size(), 2u);
}

TEST_F(SettingsViewModelTest, HasEmailIsTrueOnlyForAPresentAddress)
{
    const struct {
        const char* name;
        std::optional<std::string> email;
        bool hasEmail;
    } cases[] = {{"address", "a@b.c", true}, {"empty address", "", false}, {"no address", std::nullopt, false}};
    for (const auto& c : cases) {
        events.clear();
        // Clearing the calls makes at(0) refer to this case's send; at() throws if the model made
        // no call.
        api.calls.clear();
        // An empty string and an absent email both count as having no email.
        account = server::Account{"acc-1", server::AccountKind::registered, c.email};
        auto model = make();
        model->setFeedbackText("x");
        model->sendFeedback();
        api.calls.at(0).onSuccess(server::JsonObject::object());
        EXPECT_EQ(events.at(0), AnalyticsEvent::settingsWindowFeedbackSent(true, 1, c.hasEmail)) << c.name;
    }
}

TEST_F(SettingsViewModelTest, AnswerAfterTheWindowClosedIsStillReported)
{
    auto model = make();
    model->setFeedbackText("late");
    model->sendFeedback();
    // The model is gone before the answer arrives; the success callback must still report through
    // the fixture's sink, with length 4 for "late" and no email for the offline account.
    model.reset();
    api.calls.at(0).onSuccess(server::JsonObject::object());
    EXPECT_EQ(events, std::vector{AnalyticsEvent::settingsWindowFeedbackSent(true, 4, false)});
}

TEST_F(SettingsViewModelTest, FeedbackInfoHasSixLines)
{
    // The result joins six key:value lines with line feeds and no trailing one; a missing user id
    // is written as "-".
    foundation::AppInfo app;
    app.version = "v0.1.0 (7)";
    app.osVersion = "6.1.0";
    app.model = "ThinkPad X1";
    EXPECT_EQ(SettingsViewModel::feedbackInfo(app, "de_DE", std::nullopt),
              "app:v0.1.0 (7)\nios:6.1.0\ndevice:ThinkPad X1\nlocale:de_DE\nuid:-\nsrc:settings");
    EXPECT_EQ(SettingsViewModel::feedbackInfo(app, "en_US", "ABC"),
              "app:v0.1.0 (7)\nios:6.1.0\ndevice:ThinkPad X1\nlocale:en_US\nuid:ABC\nsrc:settings");
}

// Receives the URLs QDesktopServices hands to a registered handler, so openHowTo is observed
// without starting a browser; Q_OBJECT needs the moc output included at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(SettingsViewModelTest, HowToOpensTheFaqPageAndReportsIt)
{
    UrlCatcher catcher;
    // The handler is removed right after the call so later tests open https links normally.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    make()->openHowTo();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0].scheme(), "https");
    // Only scheme and path are checked; the host is left out of the assertion.
    EXPECT_EQ(catcher.opened[0].path(), "/faq");
    EXPECT_EQ(events, std::vector{AnalyticsEvent::settingsWindowHowToUseClicked()});
}

} // namespace
} // namespace murmurix::app

#include "SettingsViewModelTest.moc"
