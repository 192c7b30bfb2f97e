/*
 * Runs the system audio hardware against a PulseAudio test server, changing the server from
 * outside with pactl and playing tones into the sink ci_sink. Capture collects each IO cycle's
 * samples, time stamps and frame count under a mutex, because blocks run on the IO queue while the
 * test thread waits on its condition variable. The tests cover how default devices map to the
 * server's default source and sink, capture through an aggregate over the sink, stopping and
 * restarting, a shared sample clock between microphone and system capture, and a source that
 * vanishes mid-stream.
 */
#include "platform/hal/AudioHardware.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/PulseTestServer.h"
#include "support/SignalFlag.h"
#include "support/ToneLevel.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace murmurix;
using namespace murmurix::hal;
using namespace std::chrono_literals;
using murmurix::test::pactl;
using murmurix::test::pactlOutput;
using murmurix::test::strongestTone;
using murmurix::test::TonePlayer;

namespace {

// What one IO block received, filled on the IO queue.
struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::vector<AudioTimeStamp> times;
    std::vector<std::uint32_t> cycleFrames;
    // Channels per frame, used to turn float counts into frames; set it to 2 for the stereo
    // aggregate before frames are awaited.
    std::size_t channels = 1;

    // The block captures this, so the Capture must outlive the IO proc that uses it.
    AudioDeviceIOBlock block()
    {
        return [this](const AudioTimeStamp&, const AudioBufferList* input, const AudioTimeStamp& time, AudioBufferList*,
                   const AudioTimeStamp&) {
            std::lock_guard lock(mutex);
            const auto* data = static_cast<const float*>(input->mBuffers[0].mData);
            // Counts floats across all interleaved channels, not frames.
            const std::size_t count = input->mBuffers[0].mDataByteSize / sizeof(float);
            samples.insert(samples.end(), data, data + count);
            times.push_back(time);
            // Frames in this cycle: for example, 4800 floats on a stereo device give 2400 frames.
            cycleFrames.push_back(std::uint32_t(count / channels));
            changed.notify_all();
        };
    }
    // Waits until frames × channels floats have arrived, rechecking on every notify and spurious
    // wakeup, and returns false if the deadline passes first.
    bool waitForFrames(std::size_t frames, std::chrono::seconds deadline)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, [&] { return samples.size() >= frames * channels; });
    }
};

class PulseAudioHardwareTest : public testing::Test {
protected:
    // Restores ci_mic as the default source after every test, since some tests switch it to a
    // monitor or a temporary source.
    void TearDown() override { pactlOutput({"set-default-source", "ci_mic"}); }

    // Returns 0 when the read fails or holds another type, after recording the failure; callers
    // treat 0 as no device.
    AudioObjectID readDevice(FourCharCode selector)
    {
        PropertyData value;
        EXPECT_EQ(hardware->getPropertyData(kAudioObjectSystemObject, {selector}, value), kAudioHardwareNoError);
        return std::holds_alternative<std::uint32_t>(value) ? std::get<std::uint32_t>(value) : 0;
    }
    // Returns an empty string when the UID cannot be read, after recording the failure.
    std::string uid(AudioObjectID device)
    {
        PropertyData value;
        EXPECT_EQ(hardware->getPropertyData(device, {kAudioDevicePropertyDeviceUID}, value), kAudioHardwareNoError);
        return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
    }
    // Takes the master and sole subdevice UID from the given device, so the aggregate follows
    // whichever sink is the default.
    AudioObjectID makeAggregate(AudioObjectID output)
    {
        CATapDescription tap;
        tap.uuid = "6C1F3D5E-0000-4000-8000-000000000001";
        AudioObjectID tapID = 0;
        EXPECT_EQ(hardware->createProcessTap(tap, tapID), kAudioHardwareNoError);
        AggregateDeviceDescription description;
        description.name = "SystemTap";
        description.uid = "6C1F3D5E-0000-4000-8000-000000000002";
        description.master = uid(output);
        description.subdevices = {{description.master}};
        description.taps = {{tap.uuid, true}};
        AudioObjectID aggregate = 0;
        EXPECT_EQ(hardware->createAggregateDevice(description, aggregate), kAudioHardwareNoError);
        return aggregate;
    }

    runtime::VirtualScheduler scheduler;
    runtime::SerialQueue queue{"test.io", scheduler};
    // Declared after scheduler, so members are initialized in that order and scheduler already
    // exists when it is passed here.
    std::unique_ptr<AudioHardware> hardware = makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
};

} // namespace

TEST_F(PulseAudioHardwareTest, DefaultDevicesAreTheDefaultSourceAndSink)
{
    const AudioObjectID mic = readDevice(kAudioHardwarePropertyDefaultInputDevice);
    const AudioObjectID output = readDevice(kAudioHardwarePropertyDefaultSystemOutputDevice);
    ASSERT_NE(mic, 0u);
    ASSERT_NE(output, 0u);
    EXPECT_EQ(uid(mic), "ci_mic");
    EXPECT_EQ(uid(output), "ci_sink");
    PropertyData format;
    ASSERT_EQ(hardware->getPropertyData(mic, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput}, format),
        kAudioHardwareNoError);
    EXPECT_EQ(std::get<AudioStreamBasicDescription>(format), interleavedFloatFormat(48000, 1));
    ASSERT_EQ(hardware->getPropertyData(output, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput}, format),
        kAudioHardwareNoError);
    EXPECT_EQ(std::get<AudioStreamBasicDescription>(format), interleavedFloatFormat(48000, 2));
    // Reading the default again gives the same ID, so IDs stay stable across queries.
    EXPECT_EQ(readDevice(kAudioHardwarePropertyDefaultInputDevice), mic) << "the same device keeps its identifier";
}

TEST_F(PulseAudioHardwareTest, MonitorSourceNeverCountsAsMicrophone)
{
    pactl({"set-default-source", "ci_sink.monitor"});
    // Confirms the server took the change before the hardware layer is asked.
    ASSERT_EQ(pactlOutput({"get-default-source"}), "ci_sink.monitor");
    // With the sink's monitor as the default source, the default input reads 0: a monitor is not
    // offered as a microphone.
    EXPECT_EQ(readDevice(kAudioHardwarePropertyDefaultInputDevice), 0u);
}

TEST_F(PulseAudioHardwareTest, AggregateDeviceRecordsWhatIsPlayedInShortFragments)
{
    const AudioObjectID aggregate = makeAggregate(readDevice(kAudioHardwarePropertyDefaultSystemOutputDevice));
    Capture capture;
    capture.channels = 2;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(hardware->createIOProcIDWithBlock(proc, aggregate, queue, capture.block()), kAudioHardwareNoError);
    ASSERT_EQ(hardware->deviceStart(aggregate, proc), kAudioHardwareNoError);
    TonePlayer player("ci_sink", 1000, 8, 0.5f);
    // 48000 × 4 frames is four seconds at 48 kHz; 30 s is only a ceiling.
    ASSERT_TRUE(capture.waitForFrames(48000 * 4, 30s));
    ASSERT_EQ(hardware->deviceStop(aggregate, proc), kAudioHardwareNoError);
    queue.sync([] {});
    // The queue is drained, but Capture's fields are still read under their mutex.
    std::lock_guard lock(capture.mutex);
    EXPECT_GT(strongestTone(capture.samples, 2, 1000), 0.4);
    EXPECT_LT(strongestTone(capture.samples, 2, 440), 0.05);
    // Most cycles carry at most 50 ms; the server's default would be 2 s.
    std::vector<std::uint32_t> frames = capture.cycleFrames;
    std::sort(frames.begin(), frames.end());
    // The median cycle must hold at most 2400 frames, which is 50 ms at 48 kHz.
    EXPECT_LE(frames[frames.size() / 2], 2400u);
    // Sample times must rise strictly from one cycle to the next.
    for (std::size_t i = 1; i < capture.times.size(); ++i)
        ASSERT_GT(capture.times[i].mSampleTime, capture.times[i - 1].mSampleTime);
    EXPECT_EQ(hardware->destroyIOProcID(aggregate, proc), kAudioHardwareNoError);
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate), kAudioHardwareNoError);
}

TEST_F(PulseAudioHardwareTest, RestartedDeviceDeliversAtOnceOnThePresentTimeAndStopsCleanlyWhileStopped)
{
    // Counts client capture streams by counting protocol-native entries in the server's short list
    // of source outputs.
    const auto clientStreams = [] {
        const std::string list = pactlOutput({"list", "short", "source-outputs"});
        std::size_t count = 0;
        for (std::size_t at = list.find("protocol-native"); at != std::string::npos; at = list.find("protocol-native", at + 1))
            ++count;
        return count;
    };
    const AudioObjectID aggregate = makeAggregate(readDevice(kAudioHardwarePropertyDefaultSystemOutputDevice));
    Capture capture;
    capture.channels = 2;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(hardware->createIOProcIDWithBlock(proc, aggregate, queue, capture.block()), kAudioHardwareNoError);
    TonePlayer player("ci_sink", 1000, 10, 0.5f);
    ASSERT_EQ(hardware->deviceStart(aggregate, proc), kAudioHardwareNoError);
    // With 2 channels this waits for 48000 floats, that is 24000 frames or half a second.
    ASSERT_TRUE(capture.waitForFrames(24000, 30s));
    ASSERT_EQ(hardware->deviceStop(aggregate, proc), kAudioHardwareNoError);
    queue.sync([] {});
    std::size_t before = 0, samplesBefore = 0;
    {
        std::lock_guard lock(capture.mutex);
        before = capture.times.size();
        samplesBefore = capture.samples.size();
    }
    EXPECT_EQ(clientStreams(), 1u) << "a stopped device keeps its stream";
    std::this_thread::sleep_for(1s); // the tone plays on meanwhile
    {
        std::lock_guard lock(capture.mutex);
        EXPECT_EQ(capture.times.size(), before) << "nothing is delivered while stopped";
    }
    // The device time just before the restart is the reference for where the first new fragment
    // must lie.
    AudioTimeStamp restartedAt;
    ASSERT_EQ(hardware->deviceGetCurrentTime(aggregate, restartedAt), kAudioHardwareNoError);
    ASSERT_EQ(hardware->deviceStart(aggregate, proc), kAudioHardwareNoError);
    // samplesBefore / 2 turns the stereo floats already collected into frames, so this waits for
    // 24000 more frames, half a second, after the restart.
    ASSERT_TRUE(capture.waitForFrames(samplesBefore / 2 + 24000, 30s));
    ASSERT_EQ(hardware->deviceStop(aggregate, proc), kAudioHardwareNoError);
    queue.sync([] {});
    {
        std::lock_guard lock(capture.mutex);
        ASSERT_GT(capture.times.size(), before);
        // The first fragment after the restart was captured then, not before the stop; a new
        // stream's first audio would come a second or two later.
        const double first = capture.times[before].mSampleTime;
        // The first fragment may start up to 0.05 s (2400 frames) before the restart time and less
        // than 0.5 s (24000 frames) after it.
        EXPECT_GE(first, restartedAt.mSampleTime - 0.05 * 48000);
        EXPECT_LT(first, restartedAt.mSampleTime + 0.5 * 48000);
        // After the restart each cycle must start exactly where the previous one ended, so no
        // frames are skipped or repeated.
        for (std::size_t i = before + 1; i < capture.times.size(); ++i)
            ASSERT_EQ(capture.times[i].mSampleTime, capture.times[i - 1].mSampleTime + capture.cycleFrames[i - 1]) << i;
        // Only the samples captured after the restart are analysed.
        const std::vector<float> restarted(capture.samples.begin() + std::ptrdiff_t(samplesBefore), capture.samples.end());
        EXPECT_GT(strongestTone(restarted, 2, 1000), 0.4);
    }
    EXPECT_EQ(hardware->destroyIOProcID(aggregate, proc), kAudioHardwareNoError) << "while stopped";
    // Destroying the IO proc while stopped must make the server end its stream.
    EXPECT_TRUE(test::waitFor([&] { return clientStreams() == 0; }, 5000)) << "the server ends the stream";
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate), kAudioHardwareNoError);
}

TEST_F(PulseAudioHardwareTest, MicrophoneAndSystemSampleTimesShareOneClock)
{
    const AudioObjectID mic = readDevice(kAudioHardwarePropertyDefaultInputDevice);
    const AudioObjectID aggregate = makeAggregate(readDevice(kAudioHardwarePropertyDefaultSystemOutputDevice));
    Capture micCapture, systemCapture;
    systemCapture.channels = 2;
    AudioDeviceIOProcID micProc = 0, systemProc = 0;
    ASSERT_EQ(hardware->createIOProcIDWithBlock(micProc, mic, queue, micCapture.block()), kAudioHardwareNoError);
    ASSERT_EQ(hardware->createIOProcIDWithBlock(systemProc, aggregate, queue, systemCapture.block()), kAudioHardwareNoError);
    // The aggregate starts just before the microphone, so their first fragments were captured at
    // nearly the same time.
    ASSERT_EQ(hardware->deviceStart(aggregate, systemProc), kAudioHardwareNoError);
    ASSERT_EQ(hardware->deviceStart(mic, micProc), kAudioHardwareNoError);
    ASSERT_TRUE(micCapture.waitForFrames(4800, 10s));
    ASSERT_TRUE(systemCapture.waitForFrames(4800, 10s));
    // The IO procs are destroyed without a stop first, then the queue is drained before the
    // captured times are read.
    hardware->destroyIOProcID(mic, micProc);
    hardware->destroyIOProcID(aggregate, systemProc);
    queue.sync([] {});
    // Both started within a moment of each other, so their first frames lie close on the clock
    // (null sinks deliver in bursts of up to 2 s).
    const double difference = micCapture.times.front().mSampleTime - systemCapture.times.front().mSampleTime;
    // 2.5 × 48000 = 120000 frames: the 2 s burst size plus some margin.
    EXPECT_LT(std::abs(difference), 2.5 * 48000);
    // A first microphone time above 0 shows that times are not counted from each stream's own
    // start.
    EXPECT_GT(micCapture.times.front().mSampleTime, 0);
}

TEST_F(PulseAudioHardwareTest, UnloadedMicrophoneStopsAndReportsItsDeath)
{
    // A remapped source over the feed's monitor can be unloaded during the test; its output names
    // the module for the unload below.
    const std::string module = pactlOutput({"load-module", "module-remap-source", "source_name=hal_test_mic",
        "master=ci_mic_feed.monitor"});
    ASSERT_FALSE(module.empty());
    pactl({"set-default-source", "hal_test_mic"});
    const AudioObjectID mic = readDevice(kAudioHardwarePropertyDefaultInputDevice);
    ASSERT_EQ(uid(mic), "hal_test_mic");
    Capture capture;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(hardware->createIOProcIDWithBlock(proc, mic, queue, capture.block()), kAudioHardwareNoError);
    ASSERT_EQ(hardware->deviceStart(mic, proc), kAudioHardwareNoError);
    test::SignalFlag died;
    PropertyListenerID listener = 0;
    ASSERT_EQ(hardware->addPropertyListener(mic, {kAudioDevicePropertyDeviceIsAlive}, queue, [&] { died.raise(); },
                  listener),
        kAudioHardwareNoError);
    // Unloading removes the source while its stream is running, which must fire the liveness
    // listener on the queue.
    pactl({"unload-module", QString::fromStdString(module)});
    ASSERT_TRUE(died.waitFor(10s));
    PropertyData alive;
    ASSERT_EQ(hardware->getPropertyData(mic, {kAudioDevicePropertyDeviceIsAlive}, alive), kAudioHardwareNoError);
    EXPECT_EQ(std::get<std::uint32_t>(alive), 0u);
    EXPECT_NE(hardware->deviceStart(mic, proc), kAudioHardwareNoError) << "a vanished device cannot start again";
    // Removing the listener and destroying the IO proc still succeed on a dead device.
    EXPECT_EQ(hardware->removePropertyListener(mic, listener), kAudioHardwareNoError);
    EXPECT_EQ(hardware->destroyIOProcID(mic, proc), kAudioHardwareNoError);
}
