/*
 * Drives the window manager through its fixture: each test calls start() with an onboarding and a
 * permission state, moves virtual time with advance() so posted work and the 300 ms fades run,
 * then checks which windows exist, are shown or active and which activation policy results. Tests
 * that loop over cases call TearDown() at the end of each pass, so the next start() builds a fresh
 * manager and permission manager over the same shell. Sizes and minimums come from the fixture's
 * small test roots, such as main's 375×300 and settings' 700×500.
 */
#include "app/shell/WindowManagerFixture.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>

namespace murmurix::test {
namespace {

class WindowManagerTest : public WindowManagerFixture {};

TEST_F(WindowManagerTest, StartsWithTheWindowTheStateAndPermissionsCallFor)
{
    struct Case {
        const char* name;
        bool completed;
        bool granted;
        bool onboardingAtCreation; // a missing permission opens it before anything is posted
        WindowType expected;
    };
    const Case cases[] = {
        {"new user", false, false, false, WindowType::onboarding},
        {"onboarded, permission missing", true, false, true, WindowType::onboarding},
        {"onboarded, both granted", true, true, false, WindowType::main},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.completed, c.granted);
        // Before any virtual time passes, only the onboarded user with a missing permission
        // already has onboarding shown; the new user's onboarding, like main, appears only after
        // time moves on.
        EXPECT_EQ(shown(WindowType::onboarding), c.onboardingAtCreation);
        advance(300);
        EXPECT_TRUE(shown(c.expected));
        // After 300 ms exactly one window is shown, the one the state calls for, and the app is a
        // regular one.
        EXPECT_EQ(manager->visibleWindows().size(), 1);
        EXPECT_EQ(policy.policy(), Policy::regular);
        // Resets the manager and permissions so the next case's start() builds new ones; the
        // fixture's own TearDown still runs once after the test, on already empty pointers.
        TearDown();
    }
}

TEST_F(WindowManagerTest, ShowingAnExistingWindowFrontsItWithoutRebuilding)
{
    start(true, true);
    advance(300);
    QQuickWindow* main = window(WindowType::main);
    ASSERT_TRUE(main);
    // Kept to show later that showing main again reuses the same QML root instead of building a
    // new one.
    QQuickItem* root = main->findChild<QQuickItem*>("mainRoot");
    manager->showWindow(WindowType::settings, true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(WindowType::settings)));
    // Forced to accessory so the check below proves that showing with activation restores the
    // regular policy.
    policy.set(Policy::accessory);

    manager->showWindow(WindowType::main, true);

    EXPECT_EQ(window(WindowType::main), main);
    EXPECT_EQ(main->findChild<QQuickItem*>("mainRoot"), root);
    EXPECT_TRUE(QTest::qWaitForWindowActive(main));
    EXPECT_EQ(policy.policy(), Policy::regular);
}

TEST_F(WindowManagerTest, OperationsOnAMissingWindowDoNothing)
{
    start(false, false);
    advance(300);
    // Forced to accessory so any policy change made by the calls below on absent windows would
    // show up.
    policy.set(Policy::accessory);

    manager->hideWindow(WindowType::settings);
    manager->bringToFront(WindowType::settings);
    manager->setMainWindowCloseDisabled(true);
    advance(1000);

    EXPECT_FALSE(window(WindowType::settings));
    EXPECT_FALSE(window(WindowType::main));
    EXPECT_TRUE(shown(WindowType::onboarding));
    EXPECT_EQ(policy.policy(), Policy::accessory);
}

TEST_F(WindowManagerTest, ClosingTheLastVisibleWindowReturnsToAccessoryOnTheNextTurn)
{
    start(true, true);
    advance(300);
    manager->showWindow(WindowType::settings, false);

    window(WindowType::settings)->close();
    // Forgetting the closed window happens in work that close() posts, so a zero advance is needed
    // before checking.
    advance(0);
    EXPECT_FALSE(window(WindowType::settings)) << "a closed window is forgotten";
    EXPECT_EQ(policy.policy(), Policy::regular) << "the main window is still shown";

    window(WindowType::main)->close();
    // The window is gone at once, but the switch to accessory waits for the scheduler's next turn.
    EXPECT_EQ(policy.policy(), Policy::regular);
    advance(0);
    EXPECT_EQ(policy.policy(), Policy::accessory);
    EXPECT_FALSE(manager->hasVisibleWindows());
}

TEST_F(WindowManagerTest, ReopenFrontsMainThenOnboardingThenSettings)
{
    start(true, true);
    advance(300);
    manager->showWindow(WindowType::settings, true);
    manager->showWindow(WindowType::onboarding, true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(WindowType::onboarding)));

    // Main, settings and onboarding are all visible with onboarding in front; reopen still fronts
    // main first.
    manager->handleReopen();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(WindowType::main)));

    window(WindowType::main)->close();
    // With main closed, onboarding is fronted ahead of the still visible settings window.
    manager->handleReopen();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(WindowType::onboarding)));
    EXPECT_FALSE(window(WindowType::main)) << "a visible window is fronted, nothing is opened";
}

TEST_F(WindowManagerTest, ReopenWithNoVisibleWindowShowsMainOrOnboarding)
{
    struct Case {
        const char* name;
        bool completed;
        bool granted;
        WindowType expected;
    };
    const Case cases[] = {
        {"onboarded", true, true, WindowType::main},
        {"permission missing", true, false, WindowType::onboarding},
        {"not onboarded", false, true, WindowType::onboarding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.completed, c.granted);
        advance(300);
        // Closes every visible window; the zero advance then lets the manager forget them and drop
        // to accessory.
        for (QQuickWindow* open : manager->visibleWindows())
            open->close();
        advance(0);
        ASSERT_EQ(policy.policy(), Policy::accessory);

        // With nothing visible, reopen opens main only when onboarding is complete and both
        // permissions are granted; either one missing opens onboarding.
        manager->handleReopen();

        EXPECT_TRUE(QTest::qWaitForWindowActive(window(c.expected)));
        EXPECT_EQ(policy.policy(), Policy::regular);
        TearDown();
    }
}

TEST_F(WindowManagerTest, TheMainWindowRefusesToCloseWhileItsCloseIsDisabled)
{
    start(true, true);
    advance(300);
    QQuickWindow* main = window(WindowType::main);

    manager->setMainWindowCloseDisabled(true);
    // Disabling removes the close-button hint, and the close() below is refused, so main stays
    // shown.
    EXPECT_FALSE(main->flags().testFlag(Qt::WindowCloseButtonHint));
    main->close();
    advance(0);
    EXPECT_TRUE(shown(WindowType::main));

    manager->setMainWindowCloseDisabled(false);
    EXPECT_TRUE(main->flags().testFlag(Qt::WindowCloseButtonHint));
    main->close();
    // Once re-enabled, close() takes effect and main is forgotten without any advance.
    EXPECT_FALSE(window(WindowType::main));

    manager->setMainWindowCloseDisabled(true);
    // The disabled state set while no main window exists does not reach the newly built one.
    manager->showWindow(WindowType::main, false);
    EXPECT_TRUE(window(WindowType::main)->flags().testFlag(Qt::WindowCloseButtonHint))
        << "the flag only changes a window that exists";
}

TEST_F(WindowManagerTest, TheMainWindowTakesItsRootsSizeAndOthersTheirDefault)
{
    start(true, true);
    advance(300);
    manager->showWindow(WindowType::settings, false);

    // Main takes its root's implicit 375×300 as both size and maximum; settings gets 1024×640
    // whatever its root's 700×500, and its root is stretched to fill it.
    EXPECT_EQ(window(WindowType::main)->size(), QSize(375, 300));
    EXPECT_EQ(window(WindowType::main)->maximumSize(), QSize(375, 300));
    EXPECT_EQ(window(WindowType::settings)->size(), QSize(1024, 640));
    auto* settingsRoot = window(WindowType::settings)->findChild<QQuickItem*>("settingsRoot");
    ASSERT_TRUE(settingsRoot);
    EXPECT_EQ(settingsRoot->size(), QSizeF(1024, 640)) << "the root fills its window";
    EXPECT_EQ(window(WindowType::settings)->title(), "");
}

TEST_F(WindowManagerTest, AHiddenWindowFadesForThreeTenthsThenClosesAndIsForgotten)
{
    start(true, true);
    advance(300);
    QPointer<QQuickWindow> main = window(WindowType::main);

    manager->hideWindow(WindowType::main);
    // At 299 ms of the 300 ms fade the window is still shown and the app still regular; one more
    // millisecond ends the fade.
    advance(299);
    EXPECT_TRUE(shown(WindowType::main));
    EXPECT_EQ(policy.policy(), Policy::regular);
    manager->hideWindow(WindowType::main); // a second hide during the fade changes nothing
    advance(1);

    EXPECT_FALSE(window(WindowType::main));
    EXPECT_EQ(policy.policy(), Policy::accessory);
    // Flushing deferred deletes is what lets the QPointer show that the window object was
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(main) << "the closed window is released";
    advance(1000);

    manager->showWindow(WindowType::main, false);
    EXPECT_NE(window(WindowType::main), nullptr) << "the next show builds a new window";
    // A rebuilt window starts at full opacity, not at the value the previous fade ended on.
    EXPECT_EQ(window(WindowType::main)->opacity(), 1.0);
}

TEST_F(WindowManagerTest, ShowingAFadingWindowKeepsItAtFullOpacity)
{
    start(true, true);
    advance(300);
    QQuickWindow* main = window(WindowType::main);

    manager->hideWindow(WindowType::main);
    advance(150);
    // Halfway through the fade, whatever the real clock did meanwhile.
    auto* fade = main->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(fade);
    fade->setCurrentTime(150);
    // The fade must really have lowered the opacity, or the show below would prove nothing.
    ASSERT_LT(main->opacity(), 1.0);
    // Showing mid-fade keeps the same window, cancels the close at the fade's end and puts the
    // opacity back to 1.
    manager->showWindow(WindowType::main, true);
    advance(1000);

    EXPECT_EQ(window(WindowType::main), main);
    EXPECT_TRUE(shown(WindowType::main));
    EXPECT_EQ(main->opacity(), 1.0);
    EXPECT_EQ(policy.policy(), Policy::regular);
}

TEST_F(WindowManagerTest, AWindowClosedByTheUserDuringItsFadeIsLeftAlone)
{
    start(true, true);
    advance(300);
    manager->hideWindow(WindowType::main);
    advance(100);
    // The user closes the window 100 ms into its 300 ms fade; the fade's end must then leave the
    // closed window alone.
    window(WindowType::main)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    advance(1000);

    EXPECT_FALSE(window(WindowType::main));
    EXPECT_EQ(policy.policy(), Policy::accessory);
}

TEST_F(WindowManagerTest, CompletingOnboardingFadesItOutAndShowsMainLater)
{
    start(false, true);
    advance(300);
    ASSERT_TRUE(shown(WindowType::onboarding));

    // Completing onboarding starts onboarding's fade; main is built only when that fade ends 300
    // ms later.
    shell.appState.setHasCompletedOnboarding(true);
    advance(0);
    EXPECT_TRUE(shown(WindowType::onboarding)) << "fading";
    EXPECT_FALSE(window(WindowType::main));
    advance(300);

    EXPECT_FALSE(window(WindowType::onboarding));
    EXPECT_TRUE(shown(WindowType::main));
}

TEST_F(WindowManagerTest, ALogOutFromTheViewsReturnsToOnboardingThroughTheOneSharedState)
{
    start(true, true);
    advance(300);
    ASSERT_TRUE(shown(WindowType::main));

    shell.shell.appState()->resetOnboarding(); // what the main window's views do on a log-out
    advance(0);
    EXPECT_TRUE(shown(WindowType::main)) << "fading";
    advance(300);

    EXPECT_FALSE(window(WindowType::main));
    EXPECT_TRUE(shown(WindowType::onboarding));
    // The reset also stores "login" as the landing step in the user defaults.
    EXPECT_EQ(shell.defaults.value(shell::UserDefaults::landingStep).toString(), "login");
}

TEST_F(WindowManagerTest, APermissionLostWhileOnboardedOpensOnboardingBesideMain)
{
    start(true, true);
    advance(300);

    grantPermissions(false);
    // Runs the became-active callback the permission manager registered, which waits for its
    // analytics event, so the re-read is done when it returns.
    activated();

    EXPECT_TRUE(shown(WindowType::onboarding));
    EXPECT_TRUE(shown(WindowType::main));

    grantPermissions(true);
    activated();
    advance(1000);
    // Onboarding opened for a lost permission stays open after the permission comes back.
    EXPECT_TRUE(shown(WindowType::onboarding)) << "a permission granted again closes nothing";
}

TEST_F(WindowManagerTest, WindowGeometryIsSavedUnderItsAutosaveNameAndRestored)
{
    start(false, true);
    advance(300);
    manager->showWindow(WindowType::settings, false);
    window(WindowType::settings)->setGeometry(40, 50, 720, 540);

    // Closing writes the geometry under the autosave name; openSettings() reads it through a
    // second QSettings on the same file.
    window(WindowType::settings)->close();
    EXPECT_EQ(shell.openSettings()->value("murmurix.window.settings").toRect(), QRect(40, 50, 720, 540));

    manager->showWindow(WindowType::settings, false);
    EXPECT_EQ(window(WindowType::settings)->geometry(), QRect(40, 50, 720, 540));
}

TEST_F(WindowManagerTest, ASavedPlaceIsUsedOnlyWhereTheWholeWindowLiesOnAScreen)
{
    // A rejected place centres the window in the primary screen's available area, which can differ
    // from its full geometry.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    struct Case {
        const char* name;
        WindowType type;
        QPoint saved;
        bool kept;
    };
    const Case cases[] = {
        {"settings on the screen", WindowType::settings, screen.topLeft() + QPoint(40, 50), true},
        {"settings on a screen that is gone", WindowType::settings, screen.topRight() + QPoint(1000, 0), false},
        {"settings half off the screen", WindowType::settings, screen.topRight() - QPoint(300, -50), false},
        {"main on the screen", WindowType::main, screen.topLeft() + QPoint(40, 50), true},
        {"main mostly off the screen", WindowType::main, screen.bottomRight() - QPoint(100, 100), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before start() so the manager made there finds the saved place.
        shell.defaults.setValue(shell::autosaveName(c.type), QRect(c.saved, QSize(700, 500)));
        start(true, true);
        advance(300);
        manager->showWindow(c.type, false);

        const QRect placed = window(c.type)->geometry();
        if (c.kept)
            EXPECT_EQ(placed.topLeft(), c.saved);
        else
            EXPECT_EQ(placed.center(), middle);
        TearDown();
    }
}

TEST_F(WindowManagerTest, OnboardingAndSettingsAreNeverSmallerThanTheirContent)
{
    for (const WindowType type : {WindowType::onboarding, WindowType::settings}) {
        SCOPED_TRACE(rawValue(type).toStdString());
        start(false, false);
        advance(300);
        manager->showWindow(type, false);
        QQuickWindow* shown = window(type);
        // The root is the first child of the window's content item.
        QQuickItem* root = shown->contentItem()->childItems().value(0);
        ASSERT_TRUE(root);
        // The minimum is the root's implicit size rounded up: 690×420 for onboarding, 700×500 for
        // settings.
        const QSize content(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
        EXPECT_EQ(shown->minimumSize(), content);

        root->setProperty("implicitHeight", 700);
        EXPECT_EQ(shown->minimumSize(), QSize(content.width(), 700)) << "content that grows raises the minimum";
        // Raising the content to 700 high lifts the window from its 640 default to 700 while the
        // width stays 1024.
        EXPECT_EQ(shown->size(), QSize(1024, 700)) << "and the window with it";

        // A size saved smaller than the content, as a build without a minimum could leave it.
        shown->setGeometry(40, 50, 300, 200);
        shown->close();
        manager->showWindow(type, false);
        // The new window keeps the saved top-left but is enlarged from the saved 300×200 to the
        // content size, since a fresh root has its original implicit size again.
        EXPECT_EQ(window(type)->geometry(), QRect(QPoint(40, 50), content));
        TearDown();
    }
}

TEST_F(WindowManagerTest, QmlOpensAWindowByItsRawValueOnly)
{
    start(true, true);
    advance(300);

    // Raw values match exactly, so the capitalised name opens no window.
    manager->showWindow(QStringLiteral("Settings"), true);
    EXPECT_FALSE(window(WindowType::settings));
    manager->showWindow(QStringLiteral("settings"), true);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(WindowType::settings)));
}

TEST_F(WindowManagerTest, CtrlQInAWindowQuitsTheApplication)
{
    start(false, false);
    advance(300);
    QQuickWindow* onboarding = window(WindowType::onboarding);
    ASSERT_TRUE(QTest::qWaitForWindowActive(onboarding));
    QSignalSpy quit(&shell.engine, &QQmlEngine::quit);

    // Ctrl+Q in any window must emit the engine's quit once.
    QTest::keyClick(onboarding, Qt::Key_Q, Qt::ControlModifier);

    EXPECT_EQ(quit.count(), 1);
}

} // namespace
} // namespace murmurix::test
