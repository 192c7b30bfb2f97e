/*
 * Tests AppStateManager's onboarding flag, stored in an INI file inside a temporary directory. The
 * fixture's UserDefaults and each new openSettings() read that same file, so a test can write or
 * inspect the stored value apart from the manager. Two managers built on one UserDefaults must
 * also see each other's changes.
 */
#include "app/shell/AppStateManager.h"
#include "app/shell/UserDefaults.h"
#include "support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace murmurix::shell {
namespace {

class AppStateManagerTest : public testing::Test {
protected:
    std::unique_ptr<QSettings> openSettings() const
    {
        return std::make_unique<QSettings>(QString::fromStdString(dir.file("defaults.conf")), QSettings::IniFormat);
    }

    test::TempDir dir;
    // Declared after dir, so the directory already exists when the settings file is opened.
    UserDefaults defaults{openSettings()};
};

TEST_F(AppStateManagerTest, StartsFromTheStoredFlagWithoutWritingIt)
{
    AppStateManager fresh(defaults);
    EXPECT_FALSE(fresh.hasCompletedOnboarding());
    EXPECT_FALSE(openSettings()->contains(UserDefaults::hasCompletedOnboarding));

    // Written through a separate QSettings, then a new UserDefaults is opened so the value is read
    // back from the file.
    openSettings()->setValue(UserDefaults::hasCompletedOnboarding, true);
    UserDefaults reopened(openSettings());
    EXPECT_TRUE(AppStateManager(reopened).hasCompletedOnboarding());
}

TEST_F(AppStateManagerTest, EveryAssignmentIsStoredAndAnnouncedEvenWhenUnchanged)
{
    AppStateManager state(defaults);
    QSignalSpy announced(&state, &AppStateManager::hasCompletedOnboardingChanged);

    state.setHasCompletedOnboarding(true);
    state.setHasCompletedOnboarding(true);

    // The second identical assignment still emits, so the spy counts two.
    ASSERT_EQ(announced.count(), 2);
    EXPECT_TRUE(announced.at(1).at(0).toBool());
    EXPECT_TRUE(openSettings()->value(UserDefaults::hasCompletedOnboarding).toBool());
}

TEST_F(AppStateManagerTest, FollowsTheStoredFlagWhoeverWritesIt)
{
    AppStateManager windows(defaults);
    AppStateManager views(defaults);
    windows.setHasCompletedOnboarding(true);
    QSignalSpy announced(&windows, &AppStateManager::hasCompletedOnboardingChanged);

    // The reset goes through views, yet windows observes it; it also sets the landing step to
    // login.
    views.resetOnboarding();

    EXPECT_FALSE(windows.hasCompletedOnboarding()) << "a log-out seen by one is seen by all";
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(defaults.value(UserDefaults::landingStep).toString(), "login");
    EXPECT_FALSE(openSettings()->value(UserDefaults::hasCompletedOnboarding).toBool());
}

} // namespace
} // namespace murmurix::shell
