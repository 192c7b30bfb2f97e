/*
 * Checks the helpers for Core Audio style codes and formats: fourCharString reads a 32-bit code
 * from its highest byte down and stops at the first zero byte, describe joins selector, scope and
 * element with slashes, and interleavedFloatFormat builds a float stream description.
 */
#include "platform/hal/CoreAudioTypes.h"

#include <gtest/gtest.h>

using namespace murmurix::hal;

TEST(CoreAudioTypesTest, FourCharStringReadsBytesUpToTheFirstZero)
{
    const struct {
        FourCharCode code;
        std::string text;
    } cases[] = {
        {kAudioHardwarePropertyDefaultInputDevice, "dIn "},
        {kAudioDevicePropertyStreamFormat, "sfmt"},
        {0x61626300, "abc"},                  // lowest byte zero: three characters
        {0x00616263, ""},                     // highest byte zero: nothing
        {0x61006263, "a"},                    // stops at the first zero
        {0x61FF6263, "a\xEF\xBF\xBD" "bc"},   // an invalid byte becomes U+FFFD
        {0xC3A96162, "\xC3\xA9" "ab"},        // a valid two-byte sequence stays
    };
    // Each failure prints the code in hex, so the failing table row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(fourCharString(c.code), c.text) << std::hex << c.code;
}

TEST(CoreAudioTypesTest, AddressTextNamesSelectorScopeAndElement)
{
    // Element 0 prints as main, while element 2 in the next call prints as its number.
    EXPECT_EQ(describe({kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput, 0}), "sfmt/inpt/main");
    EXPECT_EQ(describe({kAudioHardwarePropertyDefaultSystemOutputDevice, kAudioObjectPropertyScopeGlobal, 2}),
        "sOut/glob/2");
}

TEST(CoreAudioTypesTest, InterleavedFloatFormatIsPackedFloat)
{
    const auto format = interleavedFloatFormat(44100, 2);
    EXPECT_EQ(format.mFormatFlags, 9u);
    // 8 bytes per frame come from 2 interleaved channels of 32-bit (4-byte) samples.
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_EQ(format.mSampleRate, 44100);
}
