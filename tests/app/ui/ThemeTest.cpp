/*
 * Tests the theme and the source of the desktop appearance. Theme::shared is one object shared by
 * every test, so the forcing test sets the appearance back to unforced at its end.
 * DesktopAppearance is checked in two ways. Against FakePortal on a real session bus, color-scheme
 * 1 must read as dark and 2 as light. Over a connection that was never made, the application
 * palette's window colour decides instead.
 */
#include "app/ui/DesktopAppearance.h"
#include "app/ui/Theme.h"
#include "app/ui/FakePortal.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace murmurix::ui {
namespace {

TEST(ThemeTest, ForcedAppearanceChoosesEachColoursValue)
{
    Theme& theme = Theme::shared();
    QSignalSpy changed(&theme, &Theme::changed);

    theme.forceAppearance(Appearance::dark);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.primaryText(), QColor(0xF2, 0xF4, 0xF5));
    EXPECT_EQ(theme.windowBackground(), QColor(0x1A, 0x1A, 0x1A));
    EXPECT_EQ(theme.destructive(), QColor(0xFF, 0x4D, 0x4D));

    theme.forceAppearance(Appearance::light);
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.primaryText(), QColor(0x1A, 0x1A, 0x1A));
    EXPECT_EQ(theme.accentBackground(), QColor(0xBA, 0xEC, 0xFF));
    EXPECT_EQ(theme.destructive(), QColor(0xCC, 0x2E, 0x2E));
    // Forcing the appearance it already has must not emit changed, so the spy counts two, one for
    // each real switch.
    theme.forceAppearance(Appearance::light);

    EXPECT_EQ(changed.count(), 2) << "only a change of appearance is announced";
    // Unforces the shared theme so later tests see the desktop's own appearance.
    theme.forceAppearance(std::nullopt);
}

TEST(ThemeTest, ColoursAreOpaqueAndKeepTheirBytes)
{
    // Each hex value is read as 0xRRGGBB with full alpha: light takes the first value and dark the
    // second.
    const DynamicColor color = dynamicColor(0x123456, 0xABCDEF);
    EXPECT_EQ(color.in(Appearance::light), QColor(0x12, 0x34, 0x56, 0xFF));
    EXPECT_EQ(color.in(Appearance::dark), QColor(0xAB, 0xCD, 0xEF, 0xFF));
}

class DesktopAppearanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a session bus address these tests are skipped, not failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus (tools/with-services)";
    }
};

TEST_F(DesktopAppearanceTest, FollowsThePortalsColorSchemeAndItsChanges)
{
    test::FakePortal portal(1);
    DesktopAppearance appearance(QDBusConnection::sessionBus());
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);

    // The portal's first answer arrives asynchronously and is announced through changed, so the
    // test waits for it before reading.
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(appearance.appearance(), Appearance::dark);

    // The accent-color announcement must be ignored. After the color-scheme one the count is two:
    // the first read plus this change.
    portal.announce("org.freedesktop.appearance", "accent-color", 0);
    portal.announce("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(appearance.appearance(), Appearance::light);
    EXPECT_EQ(changed.count(), 2) << "another setting of the portal changes nothing";
}

TEST(DesktopAppearanceFallbackTest, WithoutAPortalThePalettesWindowColourDecides)
{
    const QPalette before = QGuiApplication::palette();
    // A connection name that was never connected gives no portal, so only the palette can decide.
    DesktopAppearance appearance(QDBusConnection(QStringLiteral("not-connected")));
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);

    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(appearance.appearance(), Appearance::dark);

    QPalette light = before;
    light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(appearance.appearance(), Appearance::light);

    QGuiApplication::setPalette(before);
    EXPECT_FALSE(appearance.portalAppearance());
    // At least two, because putting back the old palette may announce once more.
    EXPECT_GE(changed.count(), 2) << "a palette change is announced";
}

} // namespace
} // namespace murmurix::ui
