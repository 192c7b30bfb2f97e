/*
 * Tests a converter that turns PCM buffers of different rates, channel counts and sample types
 * into 48 kHz mono float. convertTone writes a sine into chunks of the input format, passes each
 * chunk through convert, and then calls drain to collect the rest. worstError compares that
 * output, sample by sample, with an ideal 48 kHz sine. Further tests check stereo mixdown,
 * pass-through of matching buffers, refusal of wrong input or a wrong target, and how non-finite
 * samples are handled.
 */
#include "platform/avf/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace murmurix::avf;

namespace {

// Every converter in these tests is built to produce this format, and worstError assumes its 48
// kHz rate.
const AudioFormat kTarget = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);

struct Tone {
    double frequency;
    float amplitude;
    // Phase in radians is 2π·f·n/rate. For example, 1000 Hz at 48000 Hz reaches π (half a cycle)
    // at frame 24.
    double phaseAt(double rate, std::int64_t frame) const { return 2 * std::numbers::pi * frequency * double(frame) / rate; }
};

// Feeds `seconds` of the tone in chunks of `chunk` frames (every channel the same) and returns
// everything the converter gives, its tail included.
std::vector<float> convertTone(AudioConverter& converter, Tone tone, double seconds, std::uint32_t chunk)
{
    const AudioFormat& input = converter.inputFormat();
    const std::uint32_t channels = input.channelCount();
    auto buffer = AudioPCMBuffer::make(input, chunk);
    std::vector<float> out;
    // Three seconds at 44100 Hz gives 132300 frames.
    const auto total = std::int64_t(seconds * input.sampleRate());
    for (std::int64_t start = 0; start < total; start += chunk) {
        // The last chunk may be short: with 132300 frames in 512-frame chunks, it holds 132300 −
        // 258·512 = 204 frames.
        const auto frames = std::uint32_t(std::min<std::int64_t>(chunk, total - start));
        buffer->setFrameLength(frames);
        // Each sample is written at i·stride, so the same loop fills interleaved buffers (stride =
        // channel count) and separate per-channel blocks (stride 1).
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float s = tone.amplitude * float(std::sin(tone.phaseAt(input.sampleRate(), start + i)));
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Int16 input gets the float sample scaled by 32767 and rounded, so an amplitude
                // of 0.5 peaks near 16384.
                if (input.commonFormat() == AudioCommonFormat::pcmFormatFloat32)
                    buffer->floatChannelData(c)[i * buffer->stride()] = s;
                else
                    buffer->int16ChannelData(c)[i * buffer->stride()] = std::int16_t(std::lrint(s * 32767));
            }
        }
        // The number of frames that come out need not match the chunk when the rates differ, so
        // only frameLength frames of channel 0 are appended.
        const AudioPCMBuffer* converted = converter.convert(*buffer);
        EXPECT_NE(converted, nullptr);
        // The run stops at the first refusal so that the null result is never read; the EXPECT has
        // already recorded the failure.
        if (converted == nullptr)
            return out;
        out.insert(out.end(), converted->floatChannelData(0), converted->floatChannelData(0) + converted->frameLength());
    }
    // drain returns the frames the converter still holds at the end of the stream. The length
    // check in the first test counts them.
    const AudioPCMBuffer* tail = converter.drain();
    EXPECT_NE(tail, nullptr);
    if (tail != nullptr)
        out.insert(out.end(), tail->floatChannelData(0), tail->floatChannelData(0) + tail->frameLength());
    return out;
}

// Largest distance from the ideal tone at 48 kHz, away from the stream's two ends.
double worstError(const std::vector<float>& out, Tone tone)
{
    double worst = 0;
    // 2000 samples are skipped at each end (about 42 ms) to leave out start-up and end effects.
    // Writing the bound as i + 2000 < size avoids unsigned underflow when the output is short.
    for (std::size_t i = 2000; i + 2000 < out.size(); ++i)
        worst = std::max(worst, std::abs(double(out[i]) - tone.amplitude * std::sin(tone.phaseAt(48000, std::int64_t(i)))));
    return worst;
}

} // namespace

TEST(AudioConverterTest, ToneKeepsItsFrequencyAndLengthAcrossBuffers)
{
    const Tone tone {1000, 0.5f};
    struct Case {
        const char* name;
        AudioFormat input;
        std::uint32_t chunk;
    };
    // The cases mix rates of 44.1, 48 and 16 kHz, interleaved and separate channels, float and
    // int16 input, and chunk sizes that do not divide the 48 kHz rate evenly.
    const Case cases[] = {
        {"44.1 kHz stereo float, 512-frame cycles", *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 2, true), 512},
        {"44.1 kHz mono float, 480-frame cycles", *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 1, false), 480},
        {"48 kHz stereo float, 480-frame cycles", *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 2, true), 480},
        {"48 kHz mono 16-bit", *AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 48000, 1, false), 441},
        {"16 kHz mono float, 160-frame cycles", *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false), 160},
    };
    for (const auto& c : cases) {
        auto converter = AudioConverter::make(c.input, kTarget);
        ASSERT_NE(converter, nullptr) << c.name;
        const auto out = convertTone(*converter, tone, 3.0, c.chunk);
        // Three seconds at any input rate must yield 3 × 48000 = 144000 frames, within one frame.
        EXPECT_NEAR(double(out.size()), 3 * 48000.0, 1.0) << c.name;
        // Sample by sample on the ideal tone: the right frequency, no gap, no repeat, no level loss.
        EXPECT_LT(worstError(out, tone), 2e-3) << c.name;
    }
}

TEST(AudioConverterTest, StereoBecomesTheMeanOfItsChannels)
{
    auto stereo = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 2, true);
    auto converter = AudioConverter::make(stereo, kTarget);
    auto buffer = AudioPCMBuffer::make(stereo, 3);
    buffer->setFrameLength(3);
    const float left[] = {1.0f, 0.5f, -0.25f};
    const float right[] = {0.0f, -0.5f, -0.75f};
    // For interleaved stereo the stride is 2: channel 0 starts at the first sample and channel 1
    // at the second, so both are indexed with i·2.
    for (int i = 0; i < 3; ++i) {
        buffer->floatChannelData(0)[i * 2] = left[i];
        buffer->floatChannelData(1)[i * 2] = right[i];
    }
    const AudioPCMBuffer* out = converter->convert(*buffer);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->frameLength(), 3u);
    // Each output is the mean of the two inputs: (1+0)/2 = 0.5, (0.5−0.5)/2 = 0 and (−0.25−0.75)/2
    // = −0.5. With no rate change, all 3 frames come out at once.
    EXPECT_FLOAT_EQ(out->floatChannelData(0)[0], 0.5f);
    EXPECT_FLOAT_EQ(out->floatChannelData(0)[1], 0.0f);
    EXPECT_FLOAT_EQ(out->floatChannelData(0)[2], -0.5f);
}

TEST(AudioConverterTest, BufferInTheTargetFormatComesBackItself)
{
    auto converter = AudioConverter::make(kTarget, kTarget);
    auto buffer = AudioPCMBuffer::make(kTarget, 16);
    buffer->setFrameLength(16);
    // When input and target formats match, convert returns the same buffer object it was given.
    EXPECT_EQ(converter->convert(*buffer), &*buffer);
}

TEST(AudioConverterTest, RefusesBuffersItWasNotMadeFor)
{
    auto input = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 2, true);
    auto converter = AudioConverter::make(input, kTarget);
    // One frame more than kMaxInputFrames is enough for the buffer to be refused.
    auto tooLong = AudioPCMBuffer::make(input, AudioConverter::kMaxInputFrames + 1);
    tooLong->setFrameLength(AudioConverter::kMaxInputFrames + 1);
    EXPECT_EQ(converter->convert(*tooLong), nullptr);
    // A 32 kHz buffer is refused by a converter that was made for 44.1 kHz.
    auto otherFormat = AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 32000, 2, true), 64);
    otherFormat->setFrameLength(64);
    EXPECT_EQ(converter->convert(*otherFormat), nullptr);
    EXPECT_EQ(AudioConverter::make(input, input), nullptr) << "the output must be mono float";
}

TEST(AudioConverterTest, NonFiniteInputDoesNotPoisonTheStream)
{
    auto input = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 44100, 1, false);
    auto converter = AudioConverter::make(input, kTarget);
    auto buffer = AudioPCMBuffer::make(input, 441);
    // A NaN appears in round 3 and an infinity in round 4. Every later round is checked as well,
    // so non-finite values must not carry over through the converter's state.
    for (int round = 0; round < 20; ++round) {
        buffer->setFrameLength(441);
        for (int i = 0; i < 441; ++i)
            buffer->floatChannelData(0)[i] = round == 3 && i == 7 ? std::nanf("") : (round == 4 && i == 9 ? INFINITY : 0.25f);
        const AudioPCMBuffer* out = converter->convert(*buffer);
        ASSERT_NE(out, nullptr);
        for (std::uint32_t i = 0; i < out->frameLength(); ++i)
            ASSERT_TRUE(std::isfinite(out->floatChannelData(0)[i])) << "round " << round;
    }
}
