/*
 * Checks the DSP processor's format fallback, buffer wrapping and validation, conversion, and the
 * mix-and-pack step that turns two float frames into little-endian 16-bit bytes and a level.
 * Helpers decode packed bytes back to samples and build a stereo interleaved Float32 description
 * at a given rate. Mix and pack cases are repeated at several offsets so each value passes through
 * both the eight-at-a-time path and the one-by-one tail.
 */
#include "audio/AudioDSPProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace murmurix::audio;
using namespace murmurix::avf;

namespace {

// Reads each byte pair low byte first as a signed 16-bit sample; an odd last byte is ignored.
std::vector<std::int16_t> unpack(const std::vector<std::byte>& bytes)
{
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::int16_t(std::uint16_t(bytes[2 * i]) | std::uint16_t(std::uint16_t(bytes[2 * i + 1]) << 8));
    return out;
}

AudioStreamBasicDescription stereoFloat(double rate)
{
    // Taken from a format object so the description's fields agree with one another.
    return AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, 2, true)->streamDescription();
}

} // namespace

TEST(AudioDSPProcessorTest, RefusedDescriptionFallsBackToMonoFloatAtItsRate)
{
    AudioDSPProcessor dsp;
    AudioStreamBasicDescription odd = stereoFloat(44100);
    // A 24-bit signed integer description is not taken as given; the expected fallback is mono
    // non-interleaved Float32 that keeps 44100 Hz.
    odd.mBitsPerChannel = 24;
    odd.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    auto format = dsp.makeFormat(odd);
    ASSERT_TRUE(format.ok());
    EXPECT_EQ(format.value(), *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 1, false));

    // A plain stereo Float32 description keeps its two channels.
    auto stereo = dsp.makeFormat(stereoFloat(48000));
    ASSERT_TRUE(stereo.ok());
    EXPECT_EQ(stereo.value().channelCount(), 2u);

    // A zero rate leaves nothing to fall back to and fails with formatCreationFailed.
    odd.mSampleRate = 0;
    auto refused = dsp.makeFormat(odd);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AudioTapError::formatCreationFailed);
}

TEST(AudioDSPProcessorTest, MonoFallbackReadsTheLeftChannelOfInterleavedFrames)
{
    AudioDSPProcessor dsp;
    std::vector<float> samples(2 * 512);
    for (std::size_t i = 0; i < 512; ++i) {
        // Left samples ramp as i/512 and right ones are all -1, so reading the wrong channel shows
        // at once.
        samples[2 * i] = float(i) / 512;
        samples[2 * i + 1] = -1;
    }
    // One buffer of 2 interleaved channels; its byte size is 4 bytes per float.
    AudioBufferList list {1, {{2, std::uint32_t(samples.size() * 4), samples.data()}}};
    const auto mono = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
    // Asking for mono from a stereo description copies the left channel; values are read through
    // the buffer's stride.
    auto buffer = dsp.makeBuffer(&list, mono, stereoFloat(48000));
    ASSERT_TRUE(buffer.ok());
    ASSERT_EQ(buffer.value().frameLength(), 512u);
    for (std::uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(buffer.value().floatChannelData(0)[i * buffer.value().stride()], float(i) / 512);

    auto normal = dsp.makeBuffer(&list, *AudioFormat::fromStreamDescription(stereoFloat(48000)), stereoFloat(48000));
    ASSERT_TRUE(normal.ok());
    // Matching formats give a buffer whose data pointer is the input's own memory.
    EXPECT_EQ(normal.value().floatChannelData(0), samples.data()) << "the normal path wraps without copying";
}

TEST(AudioDSPProcessorTest, UnreadableBuffersAreRefusedNotRead)
{
    AudioDSPProcessor dsp;
    std::vector<float> samples(64);
    const auto mono = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
    struct Case {
        const char* name;
        AudioBufferList list;
        std::uint32_t bytesPerFrame;
    };
    // Stereo Float32 needs 8 bytes per frame, so 0, 4 and 12 do not fit two 4-byte channels; a
    // null data pointer and zero buffers are refused too.
    const Case cases[] = {
        {"zero bytes per frame", {1, {{2, 256, samples.data()}}}, 0},
        {"frame stride not matching the channel count", {1, {{2, 256, samples.data()}}}, 4},
        {"frames wider than their channels", {1, {{2, 256, samples.data()}}}, 12},
        {"no data", {1, {{2, 256, nullptr}}}, 8},
        {"no buffers", {0, {{2, 256, samples.data()}}}, 8},
    };
    for (const auto& c : cases) {
        AudioStreamBasicDescription d = stereoFloat(48000);
        d.mBytesPerFrame = c.bytesPerFrame;
        auto result = dsp.makeBuffer(&c.list, mono, d);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), AudioTapError::bufferCreationFailed) << c.name;
    }
    // A null list is refused with the same error.
    auto missing = dsp.makeBuffer(nullptr, mono, stereoFloat(48000));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), AudioTapError::bufferCreationFailed);
}

TEST(AudioDSPProcessorTest, ConvertReturnsTargetFormatBuffersThemselvesAndReportsFailures)
{
    AudioDSPProcessor dsp;
    const auto target = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
    const auto input = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 2, true);
    auto converter = AudioConverter::make(input, target);

    // Already in the target format, so convert returns that very buffer.
    auto ready = AudioPCMBuffer::make(target, 960);
    ready->setFrameLength(960);
    auto same = dsp.convert(*ready, *converter);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value(), &*ready);

    // One frame over the converter's input limit is refused before any conversion.
    auto tooLong = AudioPCMBuffer::make(input, AudioConverter::kMaxInputFrames + 1);
    tooLong->setFrameLength(AudioConverter::kMaxInputFrames + 1);
    auto refused = dsp.convert(*tooLong, *converter);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AudioTapError::bufferCreationFailed);

    // Int16 input does not match the converter's Float32 input, so the conversion itself fails.
    auto other = AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 44100, 2, true), 10);
    other->setFrameLength(10);
    auto failed = dsp.convert(*other, *converter);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), AudioTapError::conversionFailed);
}

TEST(AudioDSPProcessorTest, MixSumsClipsAndMeasures)
{
    AudioDSPProcessor dsp;
    struct Case {
        std::vector<float> a, b;
        std::vector<std::int16_t> expected;
        float level;
    };
    // Sums clip to ±1 and scale by 32767, so 1.2 packs as 32767 and -1.2 as -32767; each expected
    // level is the largest clipped sum, and minus infinity when there are no samples.
    const Case cases[] = {
        {{0.6f, -0.6f}, {0.6f, -0.6f}, {32767, -32767}, 1.0f},
        {{0.25f}, {-0.5f}, {-8192}, -0.25f}, // -0.25 × 32,767 = -8,191.75
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {32767, 32767}, 1.0f},
        {{0.1f, 0.2f, 0.3f}, {0.1f}, {6553, 6553, 9830}, 0.3f}, // a short second frame counts as silence
        {{}, {}, {}, -std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        // Mixing takes eight samples at a time and the rest one by one: each case runs in both.
        for (std::size_t offset : {0, 8}) {
            // Eight leading zeros move the case past the first block of eight.
            std::vector<float> a(offset, 0.0f);
            a.insert(a.end(), c.a.begin(), c.a.end());
            std::vector<float> b(offset, 0.0f);
            b.insert(b.end(), c.b.begin(), c.b.end());
            std::vector<std::byte> bytes(2 * a.size());
            const float level = dsp.mixAndPack(a, b, bytes);
            const auto packed = unpack(bytes);
            EXPECT_EQ(std::vector<std::int16_t>(packed.begin() + long(offset), packed.end()), c.expected);
            // With the zero prefix the largest sum is at least 0, so a negative level becomes 0.
            EXPECT_FLOAT_EQ(level, offset > 0 && c.level < 0 ? 0.0f : c.level);
        }
    }
}

TEST(AudioDSPProcessorTest, PacksLittleEndian16BitWithRoundingPinned)
{
    AudioDSPProcessor dsp;
    const float inf = std::numeric_limits<float>::infinity();
    // 0.5 × 32,767 = 16,383.5 lies exactly between two integers and goes to the even one, 16,384;
    // 1.5 / 32,767 scales back to exactly 1.5 and packs as 2, 2.5 / 32,767 to 2.5 and packs as 2.
    // NaN and infinities are silence.
    const std::vector<float> cases = {1.5f, -1.5f, 0.5f, 0.0f, 1.5f / 32767.0f, 2.5f / 32767.0f, -1.0f, std::nanf(""),
        inf, -inf, -0.5f, -2.5f / 32767.0f};
    // 1.5, -1.5 and -1 clip to ±32767; -0.5 gives -16383.5, which rounds to the even -16384;
    // -2.5/32767 gives -2.
    const std::vector<std::int16_t> packed = {32767, -32767, 16384, 0, 2, 2, -32767, 0, 0, 0, -16384, -2};
    // Packing takes eight samples at a time and the rest one by one: each case lands in both.
    for (std::size_t offset : {0, 3, 8, 12}) {
        // Offsets 0, 3, 8 and 12 shift the cases across the eight-sample blocks.
        std::vector<float> in(offset, 0.0f);
        in.insert(in.end(), cases.begin(), cases.end());
        std::vector<std::int16_t> expected(offset, 0);
        expected.insert(expected.end(), packed.begin(), packed.end());
        std::vector<std::byte> bytes(2 * in.size());
        // 1.5 clips to 1, the largest value once NaN and infinities count as silence, so the level
        // is 1.0.
        EXPECT_FLOAT_EQ(dsp.mixAndPack(in, {}, bytes), 1.0f);
        EXPECT_EQ(unpack(bytes), expected) << "cases from sample " << offset;
        // The same with the cases as the second frame.
        std::fill(bytes.begin(), bytes.end(), std::byte {0x55});
        // A zero first frame leaves each sum equal to the case value.
        dsp.mixAndPack(std::vector<float>(in.size(), 0.0f), in, bytes);
        EXPECT_EQ(unpack(bytes), expected) << "second frame, cases from sample " << offset;
    }
    std::vector<std::byte> bytes(2 * cases.size());
    dsp.mixAndPack(cases, {}, bytes);
    // Least significant byte first: 16,384 is 0x4000.
    EXPECT_EQ(bytes[4], std::byte {0x00});
    EXPECT_EQ(bytes[5], std::byte {0x40});
    // 32767 is 0x7FFF, so 0xFF comes first, then 0x7F.
    EXPECT_EQ(bytes[0], std::byte {0xFF});
    EXPECT_EQ(bytes[1], std::byte {0x7F});
}
