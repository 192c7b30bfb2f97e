/*
 * Checks that each window type maps to its lowercase raw value and back, and that its autosave
 * name is that raw value after "murmurix.window.".
 */
#include "app/shell/WindowType.h"

#include <gtest/gtest.h>

namespace murmurix::shell {
namespace {

TEST(WindowTypeTest, RawValuesAndAutosaveNamesRoundTrip)
{
    const struct {
        WindowType type;
        const char* raw;
    } cases[] = {{WindowType::onboarding, "onboarding"}, {WindowType::main, "main"}, {WindowType::settings, "settings"}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(windowTypeFromRawValue(c.raw), c.type);
        EXPECT_EQ(autosaveName(c.type), QString("murmurix.window.") + c.raw);
    }
    // Empty, differently cased, padded and unknown strings map to no type, so the match is exact.
    for (const char* other : {"", "Main", "main ", "window"})
        EXPECT_FALSE(windowTypeFromRawValue(other)) << other;
}

} // namespace
} // namespace murmurix::shell
