/*
 * Exercises the scripted audio hardware. The fixture adds a mono 48 kHz microphone and a stereo 48
 * kHz speaker device and makes them the defaults. The tests then read properties, inject call
 * failures, and push IO cycles by hand with deliverCycles. IO blocks run on a serial queue over a
 * virtual scheduler, so tests call queue.sync to drain pending cycles before looking at what was
 * captured. Aggregate devices built over a process tap hand back the tone set on their output
 * device, and removing devices is checked to stop blocks and fire liveness listeners.
 */
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/ToneLevel.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::hal;
using Call = VirtualAudioHardware::Call;
using murmurix::test::toneLevel;

namespace {

class VirtualAudioHardwareTest : public testing::Test {
protected:
    VirtualAudioHardwareTest()
    {
        // The microphone has only an input format and the speakers only an output one; the missing
        // side is why an output-scope format read on the mic fails later.
        mic = hardware.addDevice({"mic-1", interleavedFloatFormat(48000, 1), std::nullopt});
        speakers = hardware.addDevice({"speakers-1", std::nullopt, interleavedFloatFormat(48000, 2)});
        hardware.setDefaultInputDevice(mic);
        hardware.setDefaultSystemOutputDevice(speakers);
    }

    // Creates a process tap, then an aggregate whose master and only subdevice is the speaker
    // device and whose taps entry names the tap by the same uuid. The tap's ID is not kept, but
    // the tap still counts as a live object.
    AudioObjectID makeAggregate(const std::string& uid = "AGG-1")
    {
        CATapDescription tap;
        tap.uuid = "TAP-1";
        AudioObjectID tapID = 0;
        EXPECT_EQ(hardware.createProcessTap(tap, tapID), kAudioHardwareNoError);
        AggregateDeviceDescription description;
        description.name = "SystemTap";
        description.uid = uid;
        description.master = "speakers-1";
        description.subdevices = {{"speakers-1"}};
        description.taps = {{"TAP-1", true}};
        AudioObjectID aggregate = 0;
        EXPECT_EQ(hardware.createAggregateDevice(description, aggregate), kAudioHardwareNoError);
        return aggregate;
    }

    // Installs and starts an IO block that keeps every sample and time stamp it gets.
    AudioDeviceIOProcID startCapture(AudioObjectID device)
    {
        AudioDeviceIOProcID proc = 0;
        EXPECT_EQ(hardware.createIOProcIDWithBlock(proc, device, queue,
                      [this](const AudioTimeStamp&, const AudioBufferList* input, const AudioTimeStamp& time,
                          AudioBufferList*, const AudioTimeStamp&) {
                          // The block must be dispatched on the queue it was registered with, not
                          // on the thread that called deliverCycles.
                          EXPECT_TRUE(queue.isCurrent());
                          // Only the first buffer is read; its byte size divided by 4 gives the
                          // float count, which for the stereo aggregate covers both interleaved
                          // channels.
                          const auto* data = static_cast<const float*>(input->mBuffers[0].mData);
                          received.insert(received.end(), data, data + input->mBuffers[0].mDataByteSize / 4);
                          // One entry per cycle, so the delivery test can check that sample times
                          // advance by the cycle length.
                          times.push_back(time.mSampleTime);
                      }),
            kAudioHardwareNoError);
        EXPECT_EQ(hardware.deviceStart(device, proc), kAudioHardwareNoError);
        return proc;
    }

    runtime::VirtualScheduler scheduler;
    // IO blocks and property listeners are dispatched here; an empty sync waits until everything
    // queued before it has run.
    runtime::SerialQueue queue{"test.io", scheduler};
    VirtualAudioHardware hardware;
    AudioObjectID mic = 0;
    AudioObjectID speakers = 0;
    // Samples from every cycle in arrival order, interleaved when the device has more than one
    // channel.
    std::vector<float> received;
    std::vector<double> times;
};

} // namespace

TEST_F(VirtualAudioHardwareTest, ReadsScriptedDefaultsUidsAndFormats)
{
    PropertyData value;
    ASSERT_EQ(hardware.getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice}, value),
        kAudioHardwareNoError);
    EXPECT_EQ(std::get<std::uint32_t>(value), mic);
    ASSERT_EQ(hardware.getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultSystemOutputDevice}, value),
        kAudioHardwareNoError);
    EXPECT_EQ(std::get<std::uint32_t>(value), speakers);
    ASSERT_EQ(hardware.getPropertyData(speakers, {kAudioDevicePropertyDeviceUID}, value), kAudioHardwareNoError);
    EXPECT_EQ(std::get<std::string>(value), "speakers-1");
    ASSERT_EQ(hardware.getPropertyData(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput}, value),
        kAudioHardwareNoError);
    EXPECT_EQ(std::get<AudioStreamBasicDescription>(value), interleavedFloatFormat(48000, 1));
    // The microphone has no output side.
    EXPECT_EQ(hardware.getPropertyData(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput}, value),
        kAudioHardwareUnknownPropertyError);
    std::uint32_t size = 0;
    ASSERT_EQ(hardware.getPropertyDataSize(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput}, size),
        kAudioHardwareNoError);
    // The size query reports the byte size of the stream description that the matching data read
    // returns.
    EXPECT_EQ(size, sizeof(AudioStreamBasicDescription));
}

// Each case arms a one-shot failure for one kind of call and expects the injected status back,
// exactly one logged call, and an unchanged live object count, so a failing create or destroy
// neither leaves an object behind nor removes one.
TEST_F(VirtualAudioHardwareTest, EveryCallReturnsTheInjectedFailureAndIsLogged)
{
    const AudioObjectID aggregate = makeAggregate();
    AudioDeviceIOProcID proc = 0;
    // A real IO block on the aggregate gives the destroy, start and stop cases a valid target, so
    // only the injected failure can make them fail.
    ASSERT_EQ(hardware.createIOProcIDWithBlock(proc, aggregate, queue, [](auto&&...) {}), kAudioHardwareNoError);
    const OSStatus injected = kAudioHardwareIllegalOperationError;
    const struct {
        Call call;
        std::function<OSStatus()> invoke;
    } cases[] = {
        {Call::getPropertyDataSize, [&] { std::uint32_t s; return hardware.getPropertyDataSize(mic, {kAudioDevicePropertyDeviceUID}, s); }},
        {Call::getPropertyData, [&] { PropertyData v; return hardware.getPropertyData(mic, {kAudioDevicePropertyDeviceUID}, v); }},
        {Call::createProcessTap, [&] { AudioObjectID t; return hardware.createProcessTap({}, t); }},
        {Call::destroyProcessTap, [&] { return hardware.destroyProcessTap(99); }},
        {Call::createAggregateDevice, [&] { AudioObjectID d; return hardware.createAggregateDevice({}, d); }},
        {Call::destroyAggregateDevice, [&] { return hardware.destroyAggregateDevice(aggregate); }},
        {Call::createIOProcID, [&] { AudioDeviceIOProcID p; return hardware.createIOProcIDWithBlock(p, mic, queue, {}); }},
        {Call::destroyIOProcID, [&] { return hardware.destroyIOProcID(aggregate, proc); }},
        {Call::deviceStart, [&] { return hardware.deviceStart(aggregate, proc); }},
        {Call::deviceStop, [&] { return hardware.deviceStop(aggregate, proc); }},
        {Call::addPropertyListener, [&] { PropertyListenerID l; return hardware.addPropertyListener(mic, {kAudioDevicePropertyDeviceIsAlive}, queue, [] {}, l); }},
        {Call::removePropertyListener, [&] { return hardware.removePropertyListener(mic, 1); }},
    };
    // Taken once before the loop, since no case may change it.
    const std::size_t live = hardware.liveObjectCount();
    for (const auto& c : cases) {
        // Clearing the log each round makes the size check count only this case's call.
        hardware.clearCallLog();
        // A count of 1 makes only the next call of this kind fail.
        hardware.failCall(c.call, injected, 1);
        EXPECT_EQ(c.invoke(), injected) << static_cast<int>(c.call);
        EXPECT_EQ(hardware.callLog().size(), 1u);
        EXPECT_EQ(hardware.liveObjectCount(), live) << "a failed call made or destroyed nothing";
    }
}

TEST_F(VirtualAudioHardwareTest, PropertyFailureCanTargetOneSelector)
{
    // A count of -1 keeps the failure armed, and the selector limits it to stream-format reads, so
    // the UID read below still succeeds.
    hardware.failCall(Call::getPropertyData, kAudioHardwareBadObjectError, -1, kAudioDevicePropertyStreamFormat);
    PropertyData value;
    EXPECT_EQ(hardware.getPropertyData(mic, {kAudioDevicePropertyDeviceUID}, value), kAudioHardwareNoError);
    EXPECT_EQ(hardware.getPropertyData(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput}, value),
        kAudioHardwareBadObjectError);
    EXPECT_EQ(hardware.getPropertyData(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput}, value),
        kAudioHardwareBadObjectError) << "a failure without a count stays";
}

TEST_F(VirtualAudioHardwareTest, AggregateDeviceDeliversWhatTheOutputDevicePlaysOnTheGivenQueue)
{
    // A 1000 Hz tone at amplitude 0.5 on the speakers is what the aggregate, tapping them, should
    // hand back.
    hardware.setTone(speakers, {1000, 0.5f});
    const AudioObjectID aggregate = makeAggregate();
    startCapture(aggregate);
    // Ten cycles of 480 frames make 4800 frames, 9600 floats on the two-channel aggregate; the
    // call returns 10 here and 0 when no block is running.
    EXPECT_EQ(hardware.deliverCycles(aggregate, 10, 480), 10);
    queue.sync([] {});
    ASSERT_EQ(received.size(), 4800u * 2);
    EXPECT_NEAR(toneLevel(received.data(), received.size(), 2, 1000), 0.5, 0.02);
    // A frequency that was never played must stay near silent, so the level check cannot pass on
    // just any signal.
    EXPECT_LT(toneLevel(received.data(), received.size(), 2, 440), 0.02);
    ASSERT_EQ(times.size(), 10u);
    // Sample times start at 0 and step by the cycle length, so the tenth cycle starts at 9 × 480 =
    // 4320.
    EXPECT_EQ(times[0], 0);
    EXPECT_EQ(times[9], 9 * 480);
}

TEST_F(VirtualAudioHardwareTest, StoppedOrDestroyedBlocksGetNoCycles)
{
    hardware.setTone(mic, {440, 0.25f});
    const AudioDeviceIOProcID proc = startCapture(mic);
    hardware.deliverCycles(mic, 1, 480);
    queue.sync([] {});
    EXPECT_EQ(hardware.deviceStop(mic, proc), kAudioHardwareNoError);
    EXPECT_EQ(hardware.deliverCycles(mic, 1, 480), 0);
    EXPECT_EQ(hardware.deviceStart(mic, proc), kAudioHardwareNoError);
    hardware.deliverCycles(mic, 1, 480);
    queue.sync([] {});
    EXPECT_EQ(hardware.destroyIOProcID(mic, proc), kAudioHardwareNoError);
    EXPECT_EQ(hardware.deliverCycles(mic, 1, 480), 0);
    queue.sync([] {});
    // One 480-frame mono cycle before the stop and one after the restart give 960 samples; the
    // cycles tried while stopped or after destroy return 0 and add nothing.
    EXPECT_EQ(received.size(), 960u);
    // The fixture's two devices are not counted, so with the only IO proc destroyed nothing is
    // live.
    EXPECT_EQ(hardware.liveObjectCount(), 0u);
}

TEST_F(VirtualAudioHardwareTest, CycleQueuedBeforeStopIsDropped)
{
    const AudioDeviceIOProcID proc = startCapture(mic);
    queue.async([this, proc] {
        // Runs before the cycle below: the stop lands between queueing and running.
        hardware.deviceStop(mic, proc);
    });
    // The cycle is queued behind the stop job, so by the time it runs its block is stopped, and
    // the hardware is expected to drop the cycle rather than call the block.
    hardware.deliverCycles(mic, 1, 480);
    queue.sync([] {});
    EXPECT_TRUE(received.empty());
}

TEST_F(VirtualAudioHardwareTest, DestroyingTheAggregateDeviceTakesItsBlocksAlong)
{
    const AudioObjectID aggregate = makeAggregate();
    startCapture(aggregate);
    EXPECT_EQ(hardware.liveObjectCount(), 3u); // tap, aggregate device, IO block
    EXPECT_EQ(hardware.destroyAggregateDevice(aggregate), kAudioHardwareNoError);
    // Only the tap is left: destroying the aggregate also removed its IO block.
    EXPECT_EQ(hardware.liveObjectCount(), 1u);
    EXPECT_FALSE(hardware.isRunning(aggregate));
}

TEST_F(VirtualAudioHardwareTest, VanishedDeviceStopsAndCallsItsLivenessListeners)
{
    const AudioObjectID aggregate = makeAggregate();
    startCapture(aggregate);
    int micCalls = 0, aggregateCalls = 0;
    PropertyListenerID a = 0, b = 0;
    ASSERT_EQ(hardware.addPropertyListener(mic, {kAudioDevicePropertyDeviceIsAlive}, queue, [&] { ++micCalls; }, a),
        kAudioHardwareNoError);
    ASSERT_EQ(hardware.addPropertyListener(aggregate, {kAudioDevicePropertyDeviceIsAlive}, queue,
                  [&] { ++aggregateCalls; }, b),
        kAudioHardwareNoError);
    // Removing the speaker device, the aggregate's master, kills the aggregate; the microphone
    // does not depend on it, so only the aggregate's listener fires.
    hardware.removeDevice(speakers);
    queue.sync([] {});
    EXPECT_EQ(micCalls, 0);
    EXPECT_EQ(aggregateCalls, 1);
    EXPECT_FALSE(hardware.isRunning(aggregate));
    PropertyData alive;
    ASSERT_EQ(hardware.getPropertyData(aggregate, {kAudioDevicePropertyDeviceIsAlive}, alive), kAudioHardwareNoError);
    // After death, IsAlive still reads successfully, with value 0, rather than returning an error.
    EXPECT_EQ(std::get<std::uint32_t>(alive), 0u);
    EXPECT_EQ(hardware.deliverCycles(aggregate, 1, 480), 0);
}
