/*
 * A value-parameterized fixture: each parameter is a factory that SetUp calls to build a fresh
 * HardwareUnderTest. Helpers read system properties and device UIDs, and build a process tap plus
 * an aggregate device that uses the output device as master and as its only subdevice. IO
 * callbacks run on a SerialQueue driven by a VirtualScheduler. The delivery test creates tap,
 * aggregate, IO proc and start in that order, plays a tone while pumping, stops, and tears down in
 * reverse order.
 */
#pragma once

// What every hardware layer must do alike, run against the virtual one (unit tests) and the
// PulseAudio one (integration tests), so the fake cannot drift from the real thing.

#include "platform/hal/AudioHardware.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/ToneLevel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace murmurix::test {

/// A backend under test: the layer, and a way to make its default output device play a sine.
struct HardwareUnderTest {
    // The fixture owns the layer for the length of one test.
    std::unique_ptr<hal::AudioHardware> hardware;
    /// Plays `frequency` on the default output until the returned object is destroyed; `pump`
    /// runs while the test waits (the virtual backend delivers cycles there).
    std::function<std::shared_ptr<void>(double frequency)> play;
    // pump receives the device whose cycles the test is waiting for.
    std::function<void(hal::AudioObjectID device)> pump;
};

using HardwareFactory = std::function<HardwareUnderTest()>;

class AudioHardwareContract : public testing::TestWithParam<HardwareFactory> {
protected:
    // The factory is called once per test, so no objects or state carry over between tests.
    void SetUp() override { backend = GetParam()(); }

    // Returns 0 when the value is not a uint32. The EXPECT records a failed call, and callers then
    // treat 0 as no device.
    hal::AudioObjectID read(hal::FourCharCode selector)
    {
        hal::PropertyData value;
        EXPECT_EQ(backend.hardware->getPropertyData(hal::kAudioObjectSystemObject, {selector}, value),
            hal::kAudioHardwareNoError);
        return std::holds_alternative<std::uint32_t>(value) ? std::get<std::uint32_t>(value) : 0;
    }
    std::string uid(hal::AudioObjectID device)
    {
        hal::PropertyData value;
        backend.hardware->getPropertyData(device, {hal::kAudioDevicePropertyDeviceUID}, value);
        // The result code is ignored: a failed call or a non-string value gives an empty UID,
        // which the tests reject.
        return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
    }
    hal::AudioObjectID aggregate(hal::AudioObjectID output, hal::AudioObjectID& tap)
    {
        hal::CATapDescription description;
        // The made counter gives each tap and aggregate in a test its own UUID; the first call
        // ends the tap UUID in "…000000000001".
        description.uuid = "C0FFEE00-0000-4000-8000-00000000000" + std::to_string(++made);
        EXPECT_EQ(backend.hardware->createProcessTap(description, tap), hal::kAudioHardwareNoError);
        hal::AggregateDeviceDescription device;
        device.name = "SystemTap";
        device.uid = "C0FFEE00-0000-4000-8000-00000000010" + std::to_string(made);
        // Both the master and the single subdevice are the output device, identified by its UID.
        device.master = uid(output);
        device.subdevices = {{device.master}};
        device.taps = {{description.uuid, true}};
        // If creation fails, 0 is returned, since id starts at 0 and the EXPECT only records the
        // failure.
        hal::AudioObjectID id = 0;
        EXPECT_EQ(backend.hardware->createAggregateDevice(device, id), hal::kAudioHardwareNoError);
        return id;
    }

    HardwareUnderTest backend;
    runtime::VirtualScheduler scheduler;
    runtime::SerialQueue queue{"contract.io", scheduler};
    int made = 0;
};

TEST_P(AudioHardwareContract, DefaultDevicesHaveUIDsAndFloatFormats)
{
    const auto input = read(hal::kAudioHardwarePropertyDefaultInputDevice);
    const auto output = read(hal::kAudioHardwarePropertyDefaultSystemOutputDevice);
    ASSERT_NE(input, 0u);
    ASSERT_NE(output, 0u);
    EXPECT_FALSE(uid(input).empty());
    EXPECT_FALSE(uid(output).empty());
    hal::PropertyData format;
    ASSERT_EQ(backend.hardware->getPropertyData(input, {hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeInput}, format),
        hal::kAudioHardwareNoError);
    const auto description = std::get<hal::AudioStreamBasicDescription>(format);
    // The description must equal one rebuilt from its own rate and channel count, so every other
    // field is pinned to the interleaved float layout.
    EXPECT_EQ(description, hal::interleavedFloatFormat(description.mSampleRate, description.mChannelsPerFrame));
    std::uint32_t size = 0;
    ASSERT_EQ(backend.hardware->getPropertyDataSize(output, {hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeOutput}, size),
        hal::kAudioHardwareNoError);
    // The size query must report exactly one AudioStreamBasicDescription.
    EXPECT_EQ(size, sizeof(hal::AudioStreamBasicDescription));
    EXPECT_EQ(backend.hardware->getPropertyData(input, {hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeOutput}, format),
        hal::kAudioHardwareUnknownPropertyError)
        << "a microphone has no output side";
}

TEST_P(AudioHardwareContract, UnknownObjectsAreRefused)
{
    hal::PropertyData value;
    // 4242 is an ID this test never obtained, so each call on it must fail with a bad-object
    // error.
    EXPECT_EQ(backend.hardware->getPropertyData(4242, {hal::kAudioDevicePropertyDeviceUID}, value), hal::kAudioHardwareBadObjectError);
    EXPECT_EQ(backend.hardware->destroyProcessTap(4242), hal::kAudioHardwareBadObjectError);
    EXPECT_EQ(backend.hardware->destroyAggregateDevice(4242), hal::kAudioHardwareBadObjectError);
    const auto input = read(hal::kAudioHardwarePropertyDefaultInputDevice);
    // These pair a real device with an IO proc ID that was never created.
    EXPECT_EQ(backend.hardware->deviceStart(input, 4242), hal::kAudioHardwareBadObjectError);
    EXPECT_EQ(backend.hardware->destroyIOProcID(input, 4242), hal::kAudioHardwareBadObjectError);
    hal::AggregateDeviceDescription orphan;
    orphan.uid = "ORPHAN";
    orphan.master = "no such device";
    hal::AudioObjectID device = 0;
    // Any error is accepted here, since the master UID names no device.
    EXPECT_NE(backend.hardware->createAggregateDevice(orphan, device), hal::kAudioHardwareNoError);
}

TEST_P(AudioHardwareContract, AggregateDeviceDeliversWhatIsPlayedUntilStopped)
{
    const auto output = read(hal::kAudioHardwarePropertyDefaultSystemOutputDevice);
    hal::AudioObjectID tap = 0;
    const auto device = aggregate(output, tap);
    hal::PropertyData format;
    ASSERT_EQ(backend.hardware->getPropertyData(device, {hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeOutput}, format),
        hal::kAudioHardwareNoError);
    // The channel count sets both the number of samples to wait for and how strongestTone reads
    // the interleaved data.
    const std::size_t channels = std::get<hal::AudioStreamBasicDescription>(format).mChannelsPerFrame;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    bool stopped = false;
    int lateCycles = 0;
    hal::AudioDeviceIOProcID proc = 0;
    // Only the first input buffer is read, as interleaved floats (byte size / 4). Cycles that
    // arrive after stopped is set are counted as late.
    ASSERT_EQ(backend.hardware->createIOProcIDWithBlock(proc, device, queue,
                  [&](const hal::AudioTimeStamp&, const hal::AudioBufferList* input, const hal::AudioTimeStamp&,
                      hal::AudioBufferList*, const hal::AudioTimeStamp&) {
                      EXPECT_TRUE(queue.isCurrent());
                      std::lock_guard lock(mutex);
                      lateCycles += stopped ? 1 : 0;
                      const auto* data = static_cast<const float*>(input->mBuffers[0].mData);
                      samples.insert(samples.end(), data, data + input->mBuffers[0].mDataByteSize / 4);
                      changed.notify_all();
                  }),
        hal::kAudioHardwareNoError);
    ASSERT_EQ(backend.hardware->deviceStart(device, proc), hal::kAudioHardwareNoError);
    {
        // Playback lasts only while playing is alive, so it ends when this block closes.
        const auto playing = backend.play(1000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait stops at 48000 × 3 × channels samples (288000 for stereo) or after 30 s. Each
        // pass pumps, then waits up to 200 ms on the condition variable.
        for (bool enough = false; !enough && std::chrono::steady_clock::now() < deadline;) {
            // Pumping happens before the mutex is taken, because delivered cycles lock the same
            // mutex in the callback.
            backend.pump(device);
            std::unique_lock lock(mutex);
            enough = changed.wait_for(lock, std::chrono::milliseconds(200),
                [&] { return samples.size() >= 48000 * 3 * channels; });
        }
    }
    // stopped is set after deviceStop returns. A cycle that runs after the following pump and
    // queue flush is counted as late.
    ASSERT_EQ(backend.hardware->deviceStop(device, proc), hal::kAudioHardwareNoError);
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    backend.pump(device);
    // An empty sync returns once every block queued before it has run, so pending callbacks have
    // finished before the count is read.
    queue.sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(lateCycles, 0);
    // The captured audio must show the 1000 Hz tone at a strength above 0.2.
    EXPECT_GT(strongestTone(samples, channels, 1000), 0.2);
    // Teardown runs in the reverse order of creation: IO proc, then aggregate device, then tap.
    EXPECT_EQ(backend.hardware->destroyIOProcID(device, proc), hal::kAudioHardwareNoError);
    EXPECT_EQ(backend.hardware->destroyAggregateDevice(device), hal::kAudioHardwareNoError);
    EXPECT_EQ(backend.hardware->destroyProcessTap(tap), hal::kAudioHardwareNoError);
}

} // namespace murmurix::test
