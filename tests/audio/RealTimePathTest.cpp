#include "AllocationCounter.h"

#include "audio/AudioBufferMixer.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDSPProcessor.h"
#include "platform/avf/AudioConverter.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace murmurix;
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

// The virtual hardware as the capture sees it, except that the fake's own bookkeeping (it logs
// every call as text) is not counted: the real layer answers the per-cycle format read from a
// copy, without allocating.
class UncountedHardware final : public hal::AudioHardware {
public:
    explicit UncountedHardware(hal::VirtualAudioHardware& inner) : inner_(inner) { }

    hal::OSStatus getPropertyDataSize(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
        std::uint32_t& size) override
    {
        allocation_counter::Uncounted fake;
        return inner_.getPropertyDataSize(object, address, size);
    }
    hal::OSStatus getPropertyData(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
        hal::PropertyData& value) override
    {
        allocation_counter::Uncounted fake;
        return inner_.getPropertyData(object, address, value);
    }
    hal::OSStatus createProcessTap(const hal::CATapDescription& description, hal::AudioObjectID& tap) override
    {
        return inner_.createProcessTap(description, tap);
    }
    hal::OSStatus destroyProcessTap(hal::AudioObjectID tap) override { return inner_.destroyProcessTap(tap); }
    hal::OSStatus createAggregateDevice(const hal::AggregateDeviceDescription& description, hal::AudioObjectID& device) override
    {
        return inner_.createAggregateDevice(description, device);
    }
    hal::OSStatus destroyAggregateDevice(hal::AudioObjectID device) override { return inner_.destroyAggregateDevice(device); }
    hal::OSStatus createIOProcIDWithBlock(hal::AudioDeviceIOProcID& procID, hal::AudioObjectID device,
        runtime::SerialQueue& queue, hal::AudioDeviceIOBlock block) override
    {
        return inner_.createIOProcIDWithBlock(procID, device, queue, std::move(block));
    }
    hal::OSStatus destroyIOProcID(hal::AudioObjectID device, hal::AudioDeviceIOProcID procID) override
    {
        return inner_.destroyIOProcID(device, procID);
    }
    hal::OSStatus deviceStart(hal::AudioObjectID device, hal::AudioDeviceIOProcID procID) override
    {
        return inner_.deviceStart(device, procID);
    }
    hal::OSStatus deviceStop(hal::AudioObjectID device, hal::AudioDeviceIOProcID procID) override
    {
        return inner_.deviceStop(device, procID);
    }
    hal::OSStatus deviceGetCurrentTime(hal::AudioObjectID device, hal::AudioTimeStamp& time) override
    {
        return inner_.deviceGetCurrentTime(device, time);
    }
    hal::OSStatus addPropertyListener(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
        runtime::SerialQueue& queue, std::function<void()> listener, hal::PropertyListenerID& id) override
    {
        return inner_.addPropertyListener(object, address, queue, std::move(listener), id);
    }
    hal::OSStatus removePropertyListener(hal::AudioObjectID object, hal::PropertyListenerID id) override
    {
        return inner_.removePropertyListener(object, id);
    }

private:
    hal::VirtualAudioHardware& inner_;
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

// The whole capture, from the taps' IO blocks through conversion (a 44.1 kHz stereo output is
// resampled), mixing and the hand-over of every frame and level to the Opus file, allocates
// nothing on any thread once running. libopusenc's own buffers come from malloc, which the
// counter does not see; they are made when the file is opened.
TEST(RealTimePathTest, RunningCaptureAllocatesNothingOnAnyThread)
{
    test::TempDir dir;
    hal::VirtualAudioHardware virtualHardware;
    const auto mic = virtualHardware.addDevice({"mic", hal::interleavedFloatFormat(48000, 1), std::nullopt});
    const auto speakers = virtualHardware.addDevice({"speakers", std::nullopt, hal::interleavedFloatFormat(44100, 2)});
    virtualHardware.setDefaultInputDevice(mic);
    virtualHardware.setDefaultSystemOutputDevice(speakers);
    virtualHardware.setTone(mic, {440, 0.3f});
    virtualHardware.setTone(speakers, {1000, 0.3f});
    UncountedHardware hardware(virtualHardware);
    tcc::FakeCapturePermissions permissions;
    runtime::VirtualScheduler scheduler;
    AudioCaptureManager manager(hardware, permissions, scheduler, opus::OpusFileEncoder::factory());
    std::atomic<std::uint64_t> levels = 0;
    manager.audioLevelSubject.subscribe([&](const float&) { ++levels; });
    std::optional<CaptureError> startError;
    manager.startRecording(dir.file("a.ogg"), [&](std::optional<CaptureError> error) { startError = error; });
    manager.waitUntilIdle();
    ASSERT_EQ(startError, std::nullopt);

    // 20 ms of both sources at a time, as the devices deliver them. Making the cycles and waiting
    // for the queue are the test's part; everything the cycles set off on the recording queue counts.
    auto play = [&](int cycles, bool losing) {
        for (int i = 0; i < cycles; ++i) {
            allocation_counter::Uncounted test;
            // Now and then the layer below loses a cycle, as when the capture falls behind.
            if (losing && i % 100 == 50) {
                virtualHardware.loseFrames(manager.systemTap().aggregateDeviceID(), 882);
                virtualHardware.loseFrames(manager.micTap().inputDeviceID(), 960);
            }
            virtualHardware.deliverCycles(manager.systemTap().aggregateDeviceID(), 1, 882);
            virtualHardware.deliverCycles(manager.micTap().inputDeviceID(), 1, 960);
            manager.recordingQueue().sync([] { }); // the cycles ran; their frames are queued behind
            manager.recordingQueue().sync([] { }); // and written
        }
    };
    std::atomic<int> errors = 0;
    manager.errorSubject.subscribe([&](const CaptureError&) { ++errors; });
    play(100, false); // set-up: the first buffers, the resampler's first blocks, the queues' rings
    const auto levelsBefore = levels.load();
    allocation_counter::start();
    play(1000, true);
    const auto allocations = allocation_counter::stop();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GE(levels - levelsBefore, 990u) << "the path did run";
    EXPECT_EQ(errors, 1) << "the loss was reported";
    const double duration = manager.stop();
    EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), duration, 0.02);
}

TEST(RealTimePathTest, CounterSeesAllocationsOfOtherThreadsButNotUncountedOnes)
{
    allocation_counter::start();
    std::thread([] { auto* p = new int(3); delete p; }).join();
    EXPECT_GE(allocation_counter::stop(), 1u);
    allocation_counter::start();
    {
        allocation_counter::Uncounted test;
        delete new int(4);
    }
    EXPECT_EQ(allocation_counter::stop(), 0u);
}
