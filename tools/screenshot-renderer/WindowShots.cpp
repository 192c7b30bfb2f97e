#include "screenshot-renderer/Shot.h"

namespace murmurix::screenshots {
namespace {

// Each window with its root as the window manager shows it; the main window's states are in
// MainWindowShots.cpp.
const bool registered = addShots({
    {"onboarding", "window", "OnboardingView { anchors.fill: parent }", {1024, 640}},
    {"settings", "window", "SettingsView { anchors.fill: parent }", {1024, 640}},
});

} // namespace
} // namespace murmurix::screenshots
