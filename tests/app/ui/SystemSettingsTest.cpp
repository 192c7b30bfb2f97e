/*
 * Checks that soundSettingsCommand tries gnome-control-center with "sound" first, then
 * systemsettings with "kcm_pulseaudio", then pavucontrol with no arguments, and gives nothing when
 * none is found.
 */
#include "app/ui/SystemSettings.h"

#include <gtest/gtest.h>

#include <set>

namespace murmurix::ui {
namespace {

struct Case {
    const char* name;
    std::set<QString> installed;
    std::optional<Command> expected;
};

TEST(SystemSettingsTest, TheFirstInstalledSoundSettingsToolIsChosen)
{
    const Case cases[] = {
        {"gnome first", {"gnome-control-center", "systemsettings", "pavucontrol"},
            Command{"/usr/bin/gnome-control-center", {"sound"}}},
        {"kde without gnome", {"systemsettings", "pavucontrol"}, Command{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}},
        {"only pavucontrol", {"pavucontrol"}, Command{"/usr/bin/pavucontrol", {}}},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The lookup plays the part of a path search: an installed name maps to /usr/bin/ plus the
        // name, and any other name maps to an empty string, which counts as not found.
        const auto found = [&](const QString& name) { return c.installed.count(name) ? "/usr/bin/" + name : QString(); };
        EXPECT_EQ(soundSettingsCommand(found), c.expected) << c.name;
    }
}

} // namespace
} // namespace murmurix::ui
