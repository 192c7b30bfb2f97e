#include "ScreenHarness.h"

#include "app/shell/UserDefaults.h"

namespace murmurix {
namespace {

// Writes the step as any writer of the user defaults does; the screen it replaces is gone after
// Qt's deferred deletion.
void writeStep(test::ScreenHarness& screen, const char* step)
{
    screen.shell.defaults.setValue(shell::UserDefaults::landingStep, step);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(OnboardingViewTest, ShowsTheStoredStepAndFollowsEveryWriteAtOnce)
{
    test::ScreenHarness screen;
    writeStep(screen, "permission");
    screen.show("OnboardingView { anchors.fill: parent }", {1024, 640});
    EXPECT_TRUE(screen.shown("continueButton"));
    EXPECT_FALSE(screen.item("loginTitle"));

    // As log-out or the debug menu write it.
    writeStep(screen, "login");
    EXPECT_TRUE(screen.shown("loginTitle"));
    EXPECT_FALSE(screen.item("continueButton"));

    writeStep(screen, "anything else");
    EXPECT_TRUE(screen.shown("loginTitle"));
    writeStep(screen, "permission");
    EXPECT_TRUE(screen.shown("continueButton"));
    EXPECT_FALSE(screen.item("loginTitle"));
}

} // namespace
} // namespace murmurix
