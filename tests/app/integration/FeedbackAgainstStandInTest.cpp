#include "app/shell/UserDefaults.h"
#include "app/views/SettingsViewModel.h"
#include "platform/loginitem/FakeLoginItemService.h"
#include "server/integration/StandInClientFixture.h"

#include <QSettings>

namespace murmurix::app {
namespace {

using foundation::AnalyticsEvent;

class FeedbackAgainstStandIn : public test::StandInClientFixture {
protected:
    void SetUp() override
    {
        StandInClientFixture::SetUp();
        signIn();
        model = std::make_unique<SettingsViewModel>(SettingsViewModel::Services{
            defaults, loginItem, *api,
            [] { return server::Account{"acc-42", server::AccountKind::registered, " me@example.com "}; },
            [] { return std::optional<std::string>(); }, [this](const AnalyticsEvent& e) { events.push_back(e); }});
    }

    bool sendAndWait(const QString& text)
    {
        model->setFeedbackText(text);
        model->sendFeedback();
        // False when the wait runs out while the model is still sending, so callers assert on the
        // result.
        return test::waitFor([this] { return !model->isSending(); });
    }

    // Declared before defaults, whose initializer reads dir.file, so the folder must already
    // exist.
    test::TempDir dir;
    shell::UserDefaults defaults{
        std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat)};
    loginitem::FakeLoginItemService loginItem;
    std::vector<AnalyticsEvent> events;
    std::unique_ptr<SettingsViewModel> model;
};

TEST_F(FeedbackAgainstStandIn, PostsTheTrimmedTextWithTheSixInfoLines)
{
    ASSERT_TRUE(sendAndWait("\n  The waveform froze.  \n"));

    const nlohmann::json feedback = state()["feedback"];
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0]["userId"], "acc-42");
    EXPECT_EQ(feedback[0]["email"], "me@example.com");
    EXPECT_EQ(feedback[0]["content"], "The waveform froze.");
    const QStringList info = QString::fromStdString(feedback[0]["info"].get<std::string>()).split('\n');
    ASSERT_EQ(info.size(), 6) << feedback[0]["info"];
    const char* labels[] = {"app:v", "ios:", "device:", "locale:", "uid:-", "src:settings"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(info[i].startsWith(labels[i])) << info[i].toStdString();
    }
    EXPECT_EQ(info[5], "src:settings");
    EXPECT_EQ(info[4], "uid:-");

    EXPECT_TRUE(model->showToast());
    EXPECT_TRUE(model->feedbackText().isEmpty());
    // 25 is the length of the untrimmed text: one newline, two spaces, 19 characters, two spaces,
    // one newline.
    EXPECT_EQ(events, std::vector{AnalyticsEvent::settingsWindowFeedbackSent(true, 25, true)});
}

TEST_F(FeedbackAgainstStandIn, AServerFailureKeepsTheTextAndSaysSo)
{
    injectFault({{"path", "/v2/feedback"}, {"kind", "status"}, {"status", 500}, {"count", 1}});
    ASSERT_TRUE(sendAndWait("Please add dark mode"));
    EXPECT_TRUE(state()["feedback"].empty());
    EXPECT_EQ(model->feedbackText(), "Please add dark mode");
    EXPECT_FALSE(model->feedbackError().isEmpty());
    EXPECT_FALSE(model->showToast());
    ASSERT_EQ(events.size(), 2u);
    // 20 is the length of "Please add dark mode".
    EXPECT_EQ(events[0], AnalyticsEvent::settingsWindowFeedbackSent(false, 20, true));

    ASSERT_TRUE(sendAndWait(model->feedbackText()));
    EXPECT_EQ(state()["feedback"].size(), 1u) << "the kept text goes out on the next try";
    EXPECT_TRUE(model->feedbackError().isEmpty());
}

} // namespace
} // namespace murmurix::app
