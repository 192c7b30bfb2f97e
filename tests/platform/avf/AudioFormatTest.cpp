/*
 * Tests how stream descriptions are read into AudioFormat values and how AudioPCMBuffer either
 * wraps caller memory or owns zeroed storage. Two helpers build packed linear PCM descriptions
 * with one frame per packet, and the refusal cases each change one field of a valid one. Other
 * checks cover round-tripping a format through its description, mono layouts comparing equal,
 * strides and channel pointers, and the limits on frame length and capacity.
 */
#include "platform/avf/AudioFormat.h"
#include "platform/avf/AudioPCMBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace murmurix::avf;

namespace {

// Each float sample is 4 bytes, so a stereo frame and packet are 8 bytes.
AudioStreamBasicDescription floatInterleaved(double rate, std::uint32_t channels)
{
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = 4 * channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4 * channels;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

AudioStreamBasicDescription int16Interleaved(double rate, std::uint32_t channels)
{
    // This starts from the float description and changes only the flags, the sizes (2 bytes per
    // sample) and the bit depth.
    AudioStreamBasicDescription d = floatInterleaved(rate, channels);
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = d.mBytesPerFrame = 2 * channels;
    d.mBitsPerChannel = 16;
    return d;
}

} // namespace

TEST(AudioFormatTest, AcceptsFloatAndInt16DescriptionsAndGivesThemBack)
{
    for (const auto& d : {floatInterleaved(44100, 2), int16Interleaved(48000, 1), floatInterleaved(48000, 6)}) {
        auto format = AudioFormat::fromStreamDescription(d);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(format->sampleRate(), d.mSampleRate);
        EXPECT_EQ(format->channelCount(), d.mChannelsPerFrame);
        // Writing the format back to a description and reading it again must give an equal format.
        auto again = AudioFormat::fromStreamDescription(format->streamDescription());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *format);
    }
}

TEST(AudioFormatTest, RefusesDescriptionsItCannotRead)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription description;
    };
    std::vector<Case> cases;
    // Each case starts from a valid 48 kHz stereo float description and changes one thing, so any
    // refusal comes from that change alone.
    auto add = [&](const char* name, auto change) {
        AudioStreamBasicDescription d = floatInterleaved(48000, 2);
        change(d);
        cases.push_back({name, d});
    };
    add("not linear PCM", [](auto& d) { d.mFormatID = 0x61616320; });
    add("big endian", [](auto& d) { d.mFormatFlags |= kAudioFormatFlagIsBigEndian; });
    add("24-bit", [](auto& d) { d.mBitsPerChannel = 24; d.mFormatFlags = kAudioFormatFlagIsSignedInteger; });
    add("zero rate", [](auto& d) { d.mSampleRate = 0; });
    add("NaN rate", [](auto& d) { d.mSampleRate = std::nan(""); });
    add("infinite rate", [](auto& d) { d.mSampleRate = std::numeric_limits<double>::infinity(); });
    // The byte sizes are zeroed as well, so they still agree with the channel count (4 × 0) and
    // only the missing channels are wrong.
    add("no channels", [](auto& d) { d.mChannelsPerFrame = 0; d.mBytesPerFrame = d.mBytesPerPacket = 0; });
    // Two float channels need 8 bytes per frame, not 4.
    add("frame size not matching channels", [](auto& d) { d.mBytesPerFrame = d.mBytesPerPacket = 4; });
    add("zero bytes per frame", [](auto& d) { d.mBytesPerFrame = d.mBytesPerPacket = 0; });
    add("two frames per packet", [](auto& d) { d.mFramesPerPacket = 2; });
    // The 256 bytes agree with 64 × 4, so only the channel count itself is rejected.
    add("too many channels", [](auto& d) { d.mChannelsPerFrame = 64; d.mBytesPerFrame = d.mBytesPerPacket = 256; });
    for (const auto& c : cases)
        EXPECT_FALSE(AudioFormat::fromStreamDescription(c.description).has_value()) << c.name;
}

TEST(AudioFormatTest, MonoIsTheSameFormatWhateverLayoutTheDescriptionNamed)
{
    AudioStreamBasicDescription nonInterleaved = floatInterleaved(48000, 1);
    // With one channel, the non-interleaved flag must not change the format, but a different rate
    // must.
    nonInterleaved.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    EXPECT_EQ(AudioFormat::fromStreamDescription(floatInterleaved(48000, 1)),
        AudioFormat::fromStreamDescription(nonInterleaved));
    EXPECT_NE(AudioFormat::fromStreamDescription(floatInterleaved(48000, 1)),
        AudioFormat::fromStreamDescription(floatInterleaved(44100, 1)));
}

TEST(AudioPCMBufferTest, WrapsInterleavedMemoryWithoutCopying)
{
    std::vector<float> samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // Six floats fill 24 bytes, which is three stereo frames of 8 bytes each, so frameLength is 3.
    list.mBuffers[0] = {2, std::uint32_t(samples.size() * 4), samples.data()};
    auto format = AudioFormat::fromStreamDescription(floatInterleaved(48000, 2));
    auto buffer = AudioPCMBuffer::wrap(*format, list);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->frameLength(), 3u);
    EXPECT_EQ(buffer->stride(), 2u);
    // Channel 0 points straight into the caller's vector, so no samples are copied.
    EXPECT_EQ(buffer->floatChannelData(0), samples.data());
    // Channel 1 starts at samples[1], so index 2·stride = 4 reaches samples[5] = −0.3.
    EXPECT_EQ(buffer->floatChannelData(1)[2 * buffer->stride()], -0.3f);
    // A float format gives no int16 view, and a stereo buffer has no channel 2.
    EXPECT_EQ(buffer->int16ChannelData(0), nullptr);
    EXPECT_EQ(buffer->floatChannelData(2), nullptr);
}

TEST(AudioPCMBufferTest, WrapRefusesListsThatDoNotFitTheFormat)
{
    std::vector<float> samples(8);
    auto stereo = *AudioFormat::fromStreamDescription(floatInterleaved(48000, 2));
    struct Case {
        const char* name;
        AudioBufferList list;
    };
    const Case cases[] = {
        {"no buffers", {0, {{2, 32, samples.data()}}}},
        {"no data", {1, {{2, 32, nullptr}}}},
        {"other channel count", {1, {{3, 32, samples.data()}}}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(AudioPCMBuffer::wrap(stereo, c.list).has_value()) << c.name;
}

TEST(AudioPCMBufferTest, OwnedStorageStartsZeroedAndKeepsLengthWithinCapacity)
{
    // With the false argument the stride is 1, so each channel is a separate block placed capacity
    // (4) samples after the previous one.
    auto format = *AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 48000, 2, false);
    auto buffer = AudioPCMBuffer::make(format, 4);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->stride(), 1u);
    EXPECT_EQ(buffer->int16ChannelData(1) - buffer->int16ChannelData(0), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer->int16ChannelData(1)[i], 0);
    // The frame length may be set up to the capacity of 4. Setting 5 fails and leaves the length
    // at 4. A capacity of 0 is refused entirely.
    EXPECT_TRUE(buffer->setFrameLength(4));
    EXPECT_FALSE(buffer->setFrameLength(5));
    EXPECT_EQ(buffer->frameLength(), 4u);
    EXPECT_FALSE(AudioPCMBuffer::make(format, 0).has_value());
}

TEST(AudioFormatTest, TakesTheFormatEveryHardwareDeviceDelivers)
{
    for (std::uint32_t channels : {1u, 2u}) {
        // The description the hardware layer builds for mono and stereo at 44.1 kHz must read as
        // 32-bit float.
        auto format = AudioFormat::fromStreamDescription(murmurix::hal::interleavedFloatFormat(44100, channels));
        ASSERT_TRUE(format.has_value()) << channels;
        EXPECT_EQ(format->channelCount(), channels);
        EXPECT_EQ(format->commonFormat(), AudioCommonFormat::pcmFormatFloat32);
    }
}
