/*
 * Exercises the permission screen's view model: how it shows the microphone and system-audio
 * statuses, how its request buttons answer into those rows, what it reports to analytics and when
 * it lets onboarding finish. make() rebuilds the fake statuses, the permission manager and the
 * model together, so each call starts from the given statuses and replaces the previous model. The
 * model gets its services as one aggregate: the manager, the platform, an optional system-audio
 * requester, the app state, an analytics sink and a settings opener. The sink stores each event
 * together with whether onboarding was already complete at that moment, so tests can check
 * ordering around completion.
 */
#include "app/views/PermissionViewModel.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/UserDefaults.h"
#include "audio/PermissionManager.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "platform/tcc/FakeSystemAudioAccess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace murmurix::app {
namespace {

using foundation::AnalyticsEvent;
using tcc::AuthorizationStatus;

class PermissionViewModelTest : public testing::Test {
protected:
    PermissionViewModelTest()
        : defaults(std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat))
    {
    }

    // Passing false for withSystemAudioRequest gives the model a null requester, to show that it
    // copes without one.
    void make(AuthorizationStatus mic, int systemPreflight, bool withSystemAudioRequest = true)
    {
        platform.setMicrophoneStatus(mic);
        platform.setSystemAudioPreflight(systemPreflight);
        manager = std::make_unique<audio::PermissionManager>(
            platform, scheduler, [](const AnalyticsEvent&) {},
            [](QObject*, std::function<void()>) { return QMetaObject::Connection(); });
        model = std::make_unique<PermissionViewModel>(PermissionViewModel::Services{
            *manager, platform, withSystemAudioRequest ? &systemAudio : nullptr, appState,
            [this](const AnalyticsEvent& e) {
                events.push_back(e);
                completedWhenReported.push_back(appState.hasCompletedOnboarding());
            },
            [this] { ++settingsOpened; }});
        // Counts status-change signals over the model's whole life.
        QObject::connect(model.get(), &PermissionViewModel::statusesChanged, [this] { ++statusSignals; });
    }

    test::TempDir dir;
    shell::UserDefaults defaults;
    shell::AppStateManager appState{defaults};
    tcc::FakeCapturePermissions platform;
    tcc::FakeSystemAudioAccess systemAudio;
    runtime::VirtualScheduler scheduler;
    std::unique_ptr<audio::PermissionManager> manager;
    std::unique_ptr<PermissionViewModel> model;
    std::vector<AnalyticsEvent> events;
    std::vector<bool> completedWhenReported;
    int settingsOpened = 0;
    int statusSignals = 0;
};

TEST_F(PermissionViewModelTest, RowsShowEachStatusAndContinueNeedsBoth)
{
    // Preflight 0 shows as authorized, 1 as denied and 2 as unknown; continuing needs both rows
    // authorized.
    const struct {
        AuthorizationStatus mic;
        int preflight;
        const char* micStatus;
        const char* systemStatus;
        bool canContinue;
    } cases[] = {
        {AuthorizationStatus::notDetermined, 2, "unknown", "unknown", false},
        {AuthorizationStatus::denied, 0, "denied", "authorized", false},
        {AuthorizationStatus::authorized, 1, "authorized", "denied", false},
        {AuthorizationStatus::authorized, 0, "authorized", "authorized", true},
    };
    for (const auto& c : cases) {
        make(c.mic, c.preflight);
        EXPECT_EQ(model->micStatus(), c.micStatus);
        EXPECT_EQ(model->systemStatus(), c.systemStatus);
        EXPECT_EQ(model->canContinue(), c.canContinue) << c.micStatus << "/" << c.systemStatus;
        // Continue is tapped in every case, and completion must follow canContinue; the one
        // allowed case comes last, because completion persists in appState across iterations and
        // would break the rows after it.
        model->continueTapped();
        EXPECT_EQ(appState.hasCompletedOnboarding(), c.canContinue);
    }
}

TEST_F(PermissionViewModelTest, RequestsAnswerIntoTheirRows)
{
    make(AuthorizationStatus::notDetermined, 2);
    // The platform grants the microphone while the system-audio fake refuses, so each row must
    // take its own answer.
    platform.setRequestAnswer(true);
    systemAudio.setRequestAnswer(false);
    model->requestMicrophone();
    model->requestSystemAudio();
    // The answers arrive as posted events, so they are flushed before the rows are read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(model->micStatus(), "authorized");
    EXPECT_EQ(model->systemStatus(), "denied");
    // At least one signal for each answered request; more are allowed.
    EXPECT_GE(statusSignals, 2);
    EXPECT_EQ(events, (std::vector{AnalyticsEvent::microphonePermissionRequested(),
                                   AnalyticsEvent::systemAudioPermissionRequested()}));
}

TEST_F(PermissionViewModelTest, WithoutASystemAudioRequestOnlyTheEventIsSent)
{
    // Without a requester the system row stays unknown at preflight 2, only the analytics event
    // goes out and the fake is never asked.
    make(AuthorizationStatus::authorized, 2, false);
    model->requestSystemAudio();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(events, std::vector{AnalyticsEvent::systemAudioPermissionRequested()});
    EXPECT_EQ(systemAudio.requestCount(), 0);
    EXPECT_EQ(model->systemStatus(), "unknown");
}

TEST_F(PermissionViewModelTest, SettingsButtonNamesItsRowAndOpensTheSoundSettings)
{
    make(AuthorizationStatus::denied, 1);
    // The text argument names the row and is passed into the analytics event, while both calls
    // reach the same settings opener.
    model->openSystemSettings("microphone");
    model->openSystemSettings("system_audio");
    EXPECT_EQ(events, (std::vector{AnalyticsEvent::systemSettingsOpened("microphone"),
                                   AnalyticsEvent::systemSettingsOpened("system_audio")}));
    EXPECT_EQ(settingsOpened, 2);
}

TEST_F(PermissionViewModelTest, ContinueReportsAroundCompletingOnboarding)
{
    make(AuthorizationStatus::authorized, 0);
    model->viewOpened();
    model->continueTapped();
    EXPECT_EQ(events, (std::vector{AnalyticsEvent::permissionViewOpened(),
                                   AnalyticsEvent::onboardingContinueButtonClicked(),
                                   AnalyticsEvent::onboardingCompleted()}));
    // The opened and continue-clicked events come before completion and the completed event comes
    // after it, with the flag persisted in defaults.
    EXPECT_EQ(completedWhenReported, (std::vector{false, false, true}));
    EXPECT_TRUE(defaults.boolValue(shell::UserDefaults::hasCompletedOnboarding));
}

} // namespace
} // namespace murmurix::app
