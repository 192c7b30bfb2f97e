/*
 * Tests the app's entry points on top of WindowManagerFixture. launch builds the updater, app
 * delegate and tray menu over the fixture's window manager and activation policy; each test then
 * drives applicationDidFinishLaunching, a tray action or the single-instance socket and checks
 * which windows show and which policy applies. It also checks the tray icon's contrast on light
 * and dark panels, Ctrl+Q quit, the update message that needs finished launching, the optional
 * debug menu, and SingleInstance's socket handshake, including taking over a leftover socket file.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/PackageManagerUpdater.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/TrayMenu.h"
#include "app/shell/WindowManagerFixture.h"
#include "app/support/Contrast.h"
#include "app/ui/Images.h"
#include "app/ui/Theme.h"

#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace murmurix::test {
namespace {

class EntryTest : public WindowManagerFixture {
protected:
    // start runs first so manager is set before it is dereferenced; the updater's messages go into
    // told, and the tray's quit callback counts into quits instead of ending the process.
    void launch(bool completed, bool granted, bool withDebugMenu = false)
    {
        start(completed, granted);
        updater = std::make_unique<shell::PackageManagerUpdater>([this](const QString& message) { told.append(message); });
        delegate = std::make_unique<shell::AppDelegate>(*manager, policy, *updater);
        tray = std::make_unique<shell::TrayMenu>(*manager, *delegate, shell.defaults, [this] { ++quits; }, withDebugMenu);
    }

    // Tray and delegate are destroyed first, as they were built from the manager the fixture tears
    // down.
    void TearDown() override
    {
        tray.reset();
        delegate.reset();
        WindowManagerFixture::TearDown();
    }

    // Looks in the given menu, or the tray's top-level menu when none is given, for an exact text
    // match; null when nothing matches, which tests use to check absence.
    QAction* action(const QString& text, QMenu* in = nullptr) const
    {
        for (QAction* candidate : (in ? in : &tray->menu())->actions())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }
    // Separators are skipped so the list holds only item labels.
    QStringList itemTexts() const
    {
        QStringList texts;
        for (QAction* item : tray->menu().actions())
            if (!item->isSeparator())
                texts.append(item->text());
        return texts;
    }

    std::unique_ptr<shell::PackageManagerUpdater> updater;
    std::unique_ptr<shell::AppDelegate> delegate;
    std::unique_ptr<shell::TrayMenu> tray;
    QStringList told;
    int quits = 0;
};

TEST_F(EntryTest, TheTrayIconReadsOnLightAndDarkPanelsInEitherAppearance)
{
    launch(true, true);
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        ui::Theme::shared().forceAppearance(appearance);
        for (const int side : {16, 22}) {
            // The picture's own area at that size.
            const QImage glyph = ui::Images::render("MenuBarIcon", QSize(side, side), Qt::black);
            int area = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    area += qAlpha(glyph.pixel(x, y)) >= 128;
            for (const QColor panel : {QColor(Qt::white), QColor(Qt::black)}) {
                SCOPED_TRACE(QStringLiteral("%1 px on %2, app %3").arg(side).arg(panel.name(), appearance == ui::Appearance::dark ? "dark" : "light").toStdString());
                QImage shown(side, side, QImage::Format_RGB32);
                shown.fill(panel);
                // The icon is painted over an opaque panel of each colour, so its pixels are
                // judged after blending.
                QPainter(&shown).drawPixmap(0, 0, tray->icon().icon().pixmap(QSize(side, side)));
                // The pixels that stand out from the panel as an icon must (3:1).
                int standing = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        standing += contrastRatio(shown.pixelColor(x, y), panel) >= 3;
                // At least half the glyph area must reach 3:1 against the panel; a glyph covering
                // 120 pixels, for example, needs 60 standing pixels.
                EXPECT_GE(standing, area / 2) << "of " << area;
            }
        }
    }
    ui::Theme::shared().forceAppearance(std::nullopt);
}

TEST_F(EntryTest, LaunchGoesAccessoryThenShowsTheFirstWindow)
{
    launch(true, true);
    QSignalSpy policies(&policy, &shell::ActivationPolicy::changed);

    delegate->applicationDidFinishLaunching();

    // Finishing launch switches the policy twice, to accessory then regular, and shows the main
    // window because onboarding is complete and permission granted.
    ASSERT_EQ(policies.count(), 2);
    EXPECT_EQ(policies.at(0).at(0).value<Policy>(), Policy::accessory);
    EXPECT_EQ(policies.at(1).at(0).value<Policy>(), Policy::regular);
    EXPECT_TRUE(shown(WindowType::main));
    // After 300 ms of fixture time, the queued switch must still leave only one window visible.
    advance(300);
    EXPECT_EQ(manager->visibleWindows().size(), 1) << "the queued switch only fronts the same window";
}

TEST_F(EntryTest, TheTrayMenuShowsTheWindowAgainAfterEveryWindowWasClosed)
{
    // Not completed and not granted, so launching shows onboarding; once that only window closes,
    // the policy falls back to accessory.
    launch(false, false);
    delegate->applicationDidFinishLaunching();
    advance(300);
    window(WindowType::onboarding)->close();
    advance(0);
    ASSERT_EQ(policy.policy(), Policy::accessory);

    EXPECT_EQ(itemTexts(), (QStringList{"Show Murmurix", "Check for Updates", "Quit"}));
    // Show reopens the onboarding window and restores the regular policy.
    action("Show Murmurix")->trigger();

    EXPECT_TRUE(QTest::qWaitForWindowActive(window(WindowType::onboarding)));
    EXPECT_EQ(policy.policy(), Policy::regular);
}

TEST_F(EntryTest, QuitIsCtrlQAndEndsTheApplication)
{
    launch(false, false);
    QAction* quit = action("Quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
    // Triggering calls the tray's quit callback, counted here rather than exiting.
    quit->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(EntryTest, CheckForUpdatesSaysThePackageManagerUpdatesOnlyOnceLaunched)
{
    launch(false, false);
    // Before applicationDidFinishLaunching the action tells nothing; after it, only a user trigger
    // delivers the fixed message.
    action("Check for Updates")->trigger();
    EXPECT_TRUE(told.isEmpty()) << "no updater before launch has finished";

    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(told.isEmpty()) << "nothing checks in the background";
    action("Check for Updates")->trigger();
    EXPECT_EQ(told, QStringList{shell::PackageManagerUpdater::message});
}

TEST_F(EntryTest, TheDebugMenuIsBuiltOnlyWhenAskedFor)
{
    launch(false, false, false);
    EXPECT_FALSE(action("Debug"));
    // Called by hand so launch can build a second tray, this time with the debug menu.
    TearDown();

    launch(false, false, true);
    ASSERT_TRUE(action("Debug"));
    QMenu* debug = action("Debug")->menu();
    ASSERT_TRUE(debug);
    EXPECT_TRUE(action("Show permissions", debug));
    EXPECT_TRUE(action("Show login", debug));
}

TEST_F(EntryTest, DebugItemsOpenOnboardingAtTheirStepBesideAnOpenMainWindow)
{
    launch(true, true, true);
    delegate->applicationDidFinishLaunching();
    QMenu* debug = action("Debug")->menu();

    // Each debug item stores its step as landingStep and shows onboarding while the main window
    // stays shown.
    action("Show permissions", debug)->trigger();
    EXPECT_EQ(shell.defaults.value(shell::UserDefaults::landingStep).toString(), "permission");
    EXPECT_TRUE(shown(WindowType::onboarding));
    EXPECT_TRUE(shown(WindowType::main));

    QQuickWindow* onboarding = window(WindowType::onboarding);
    // Fronting main first makes the second item bring the existing onboarding window forward,
    // checked by pointer identity and activation.
    manager->showWindow(WindowType::main, true);
    action("Show login", debug)->trigger();
    EXPECT_EQ(shell.defaults.value(shell::UserDefaults::landingStep).toString(), "login");
    EXPECT_EQ(window(WindowType::onboarding), onboarding) << "the open window is fronted, not rebuilt";
    EXPECT_TRUE(QTest::qWaitForWindowActive(onboarding));
}

class SingleInstanceTest : public testing::Test {
protected:
    TempDir dir;
    // Initialised after dir, so the temporary directory exists when the socket path is built.
    QString socket = QString::fromStdString(dir.file("murmurix.socket"));
};

TEST_F(SingleInstanceTest, ALaterLaunchTellsTheRunningOneToReopen)
{
    shell::SingleInstance first(socket);
    ASSERT_TRUE(first.listen());
    QSignalSpy reopened(&first, &shell::SingleInstance::reopenRequested);

    shell::SingleInstance second(socket);
    EXPECT_TRUE(second.tellRunningInstance());

    // The second instance connects to the first's socket; the spy waits up to 5 s for exactly one
    // reopen request.
    ASSERT_TRUE(reopened.wait(5000));
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(SingleInstanceTest, TheFirstLaunchFindsNobodyAndTakesOverALeftOverSocket)
{
    shell::SingleInstance first(socket);
    // With no listener, tellRunningInstance reports false both with no file and with a plain file
    // left at the path; listen must still succeed over that file.
    EXPECT_FALSE(first.tellRunningInstance());

    QFile leftOver(socket);
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly)); // what a crashed instance leaves
    leftOver.close();
    EXPECT_FALSE(first.tellRunningInstance());
    EXPECT_TRUE(first.listen()) << first.errorString().toStdString();

    shell::SingleInstance second(socket);
    EXPECT_TRUE(second.tellRunningInstance());
}

TEST_F(EntryTest, ASecondLaunchFrontsTheFirstVisibleWindow)
{
    launch(true, true);
    delegate->applicationDidFinishLaunching();
    manager->showWindow(WindowType::settings, true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(WindowType::settings)));
    TempDir dir;
    const QString socket = QString::fromStdString(dir.file("murmurix.socket"));
    shell::SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    // Wires reopen requests to the delegate, so the temporary instance's message must front main,
    // shown first, even though settings was activated last.
    QObject::connect(&running, &shell::SingleInstance::reopenRequested, [this] { delegate->applicationShouldHandleReopen(); });

    ASSERT_TRUE(shell::SingleInstance(socket).tellRunningInstance());

    EXPECT_TRUE(QTest::qWaitForWindowActive(window(WindowType::main)));
}

} // namespace
} // namespace murmurix::test
