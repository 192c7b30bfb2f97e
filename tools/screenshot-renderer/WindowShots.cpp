#include "screenshot-renderer/Shot.h"

namespace murmurix::screenshots {
namespace {

// Each window with its root as the window manager shows it.
const bool registered = addShots({
    {"main", "window", "ContentView {}", {}},
    {"onboarding", "window", "OnboardingView { anchors.fill: parent }", {1024, 640}},
    {"settings", "window", "SettingsView { anchors.fill: parent }", {1024, 640}},
});

} // namespace
} // namespace murmurix::screenshots
