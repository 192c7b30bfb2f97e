#include "AllocationCounter.h"

#include "audio/AudioBufferMixer.h"
#include "audio/AudioDSPProcessor.h"
#include "platform/avf/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace murmurix::audio;
using namespace murmurix::avf;

namespace {

// Keeps only counts, so the sink itself allocates nothing.
class CountingSink : public AudioBufferMixerSink {
public:
    void mixerProducedLevel(float) override { ++levels; }
    void mixerProducedFrame(std::span<const std::byte> pcm) override
    {
        ++frames;
        bytes += pcm.size();
    }
    std::uint64_t levels = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

// One source as a device delivers it: interleaved float cycles of a tone, with their time stamps.
struct Source {
    AudioStreamBasicDescription description;
    std::uint32_t framesPerCycle;
    std::vector<float> cycle;
    AudioBufferList list;
    double sampleTime = 0;

    Source(double rate, std::uint32_t channels, std::uint32_t frames, double frequency)
        : description(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, channels, true)->streamDescription())
        , framesPerCycle(frames)
        , cycle(std::size_t(frames) * channels)
    {
        for (std::size_t i = 0; i < cycle.size(); ++i)
            cycle[i] = 0.3f * float(std::sin(2 * std::numbers::pi * frequency * double(i / channels) / rate));
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {channels, std::uint32_t(cycle.size() * 4), cycle.data()};
    }
};

} // namespace

// The work done for every IO cycle, from the device's buffer list to mixed frames, allocates
// nothing once the path is set up.
TEST(RealTimePathTest, NoAllocationPerBufferOnceRunning)
{
    AudioDSPProcessor dsp;
    CountingSink sink;
    AudioBufferMixer mixer(960, 48000, sink);
    const auto target = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
    Source system(44100, 2, 512, 440);
    Source mic(48000, 1, 480, 1000);
    auto systemFormat = dsp.makeFormat(system.description);
    auto micFormat = dsp.makeFormat(mic.description);
    ASSERT_TRUE(systemFormat.ok() && micFormat.ok());
    auto systemConverter = AudioConverter::make(systemFormat.value(), target);
    auto micConverter = AudioConverter::make(micFormat.value(), target);

    auto cycle = [&](Source& source, const AudioFormat& format, AudioConverter& converter, bool isSystem) {
        auto buffer = dsp.makeBuffer(&source.list, format, source.description);
        ASSERT_TRUE(buffer.ok());
        auto converted = dsp.convert(buffer.value(), converter);
        ASSERT_TRUE(converted.ok());
        AudioTimeStamp time {rescaleSampleTime(source.sampleTime, source.description.mSampleRate, 48000), 0,
            kAudioTimeStampSampleTimeValid};
        if (isSystem)
            mixer.appendSystem(*converted.value(), time);
        else
            mixer.appendMic(*converted.value(), time);
        source.sampleTime += source.framesPerCycle;
    };
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            // 44.1 kHz in 512-frame cycles comes a little less often than 48 kHz in 480-frame ones.
            if (system.sampleTime / 44100 <= mic.sampleTime / 48000)
                cycle(system, systemFormat.value(), *systemConverter, true);
            else
                cycle(mic, micFormat.value(), *micConverter, false);
            // Fed far faster than devices deliver: let the mixer keep up instead of overflowing.
            if (i % 32 == 31)
                mixer.waitUntilProcessed();
        }
        mixer.waitUntilProcessed();
    };

    run(2); // set-up: first buffers, the resampler's first blocks
    const auto framesBefore = sink.frames;
    allocation_counter::start();
    run(20);
    const auto allocations = allocation_counter::stop();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(sink.frames - framesBefore, 400u) << "the path did run";
    EXPECT_EQ(sink.bytes, sink.frames * 1920);
    EXPECT_EQ(mixer.stats().stallGaps, 0u);
    EXPECT_EQ(mixer.stats().overflowBuffers, 0u);
}

TEST(RealTimePathTest, CounterSeesAllocationsOfOtherThreads)
{
    allocation_counter::start();
    std::thread([] { auto* p = new int(3); delete p; }).join();
    EXPECT_GE(allocation_counter::stop(), 1u);
}
