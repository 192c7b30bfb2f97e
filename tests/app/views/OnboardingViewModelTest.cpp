/*
 * Checks that the onboarding view model takes its step from the stored landing step in user
 * defaults, follows every writer of that setting at once, and finishes onboarding after sign-in
 * only when both captures are allowed. Each test keeps its settings in an INI file inside a
 * temporary directory, so runs share no stored values. A fake capture-permission platform and a
 * virtual scheduler feed a real permission manager, and the model reads that manager's statuses
 * when login succeeds.
 */
#include "app/views/OnboardingViewModel.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/UserDefaults.h"
#include "audio/PermissionManager.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "support/TempDir.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace murmurix::app {
namespace {

using tcc::AuthorizationStatus;

class OnboardingViewModelTest : public testing::Test {
protected:
    // The settings path comes from dir, which is declared before defaults, so the temporary
    // directory already exists when the INI file is opened.
    OnboardingViewModelTest()
        : defaults(std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat))
    {
    }

    // The fake's statuses are set before the manager is built, so the manager sees them from the
    // start; the analytics sink drops every event and the connect hook returns an empty connection
    // instead of wiring anything.
    std::unique_ptr<audio::PermissionManager> permissionsWith(AuthorizationStatus mic, int systemPreflight)
    {
        platform.setMicrophoneStatus(mic);
        platform.setSystemAudioPreflight(systemPreflight);
        return std::make_unique<audio::PermissionManager>(
            platform, scheduler, [](const foundation::AnalyticsEvent&) {},
            [](QObject*, std::function<void()>) { return QMetaObject::Connection(); });
    }

    test::TempDir dir;
    shell::UserDefaults defaults;
    // appState is built over the same defaults declared above it, so a reset made through appState
    // is seen by any model that reads those settings.
    shell::AppStateManager appState{defaults};
    tcc::FakeCapturePermissions platform;
    runtime::VirtualScheduler scheduler;
};

TEST_F(OnboardingViewModelTest, ShowsTheStoredStepAndLoginForAnythingElse)
{
    // Permissions are left undecided because only the stored step is under test here.
    auto permissions = permissionsWith(AuthorizationStatus::notDetermined, 2);
    // Only the exact lowercase texts "permission" and "login" are honoured; an absent key, a
    // different case, an unknown word or a non-text value all fall back to "login".
    const struct {
        const char* name;
        std::optional<QVariant> stored;
        QString step;
    } cases[] = {
        {"absent", std::nullopt, "login"},          {"permission", QVariant("permission"), "permission"},
        {"login", QVariant("login"), "login"},      {"other case", QVariant("Permission"), "login"},
        {"unknown text", QVariant("main"), "login"}, {"not a text", QVariant(3), "login"},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            defaults.setValue(shell::UserDefaults::landingStep, *c.stored);
        } else {
            defaults.remove(shell::UserDefaults::landingStep);
        }
        // A fresh model for each case, so the step is read at construction and not carried over
        // from an earlier model.
        OnboardingViewModel model(defaults, *permissions, appState);
        EXPECT_EQ(model.currentStep(), c.step) << c.name;
    }
}

TEST_F(OnboardingViewModelTest, FollowsEveryWriterOfTheStepAtOnce)
{
    auto permissions = permissionsWith(AuthorizationStatus::notDetermined, 2);
    OnboardingViewModel model(defaults, *permissions, appState);
    int changes = 0;
    // Counts change signals to show that each distinct write is signalled once and a repeated
    // value is not.
    QObject::connect(&model, &OnboardingViewModel::currentStepChanged, [&] { ++changes; });

    // A write straight into defaults, past the model, must still reach the model at once.
    defaults.setValue(shell::UserDefaults::landingStep, "permission"); // e.g. the debug menu
    EXPECT_EQ(model.currentStep(), "permission");
    // Resetting onboarding through the app state sends the step back to "login".
    appState.resetOnboarding();
    EXPECT_EQ(model.currentStep(), "login");
    // A step set through the model is also persisted in defaults.
    model.setCurrentStep("permission");
    EXPECT_EQ(defaults.value(shell::UserDefaults::landingStep).toString(), "permission");
    EXPECT_EQ(model.currentStep(), "permission");
    // Three real changes so far (permission, login, permission); this write repeats the current
    // value.
    defaults.setValue(shell::UserDefaults::landingStep, "permission");
    EXPECT_EQ(changes, 3) << "a write of the same step changes nothing";
}

TEST_F(OnboardingViewModelTest, SignedInUserFinishesOnboardingOnlyWithBothCapturesAllowed)
{
    // A system preflight of 0 counts as allowed, 1 as denied and 2 as not yet known, as the row
    // names show.
    const struct {
        const char* name;
        AuthorizationStatus mic;
        int systemPreflight;
        bool completes;
    } cases[] = {
        {"both allowed", AuthorizationStatus::authorized, 0, true},
        {"system audio unknown", AuthorizationStatus::authorized, 2, false},
        {"system audio denied", AuthorizationStatus::authorized, 1, false},
        {"microphone denied", AuthorizationStatus::denied, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are cleared so each case starts like a first launch, not after the previous
        // case's completion.
        defaults.remove(shell::UserDefaults::landingStep);
        defaults.remove(shell::UserDefaults::hasCompletedOnboarding);
        auto permissions = permissionsWith(c.mic, c.systemPreflight);
        OnboardingViewModel model(defaults, *permissions, appState);
        // On success the model either finishes onboarding and leaves the step at "login", or moves
        // on to "permission" while a capture is still not allowed.
        model.loginSucceeded();
        EXPECT_EQ(appState.hasCompletedOnboarding(), c.completes);
        EXPECT_EQ(defaults.boolValue(shell::UserDefaults::hasCompletedOnboarding), c.completes);
        EXPECT_EQ(model.currentStep(), c.completes ? "login" : "permission");
    }
}

} // namespace
} // namespace murmurix::app
