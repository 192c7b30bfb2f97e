/*
 * Drives the capture manager through start, pause, resume, stop and failure paths against virtual
 * audio hardware, fake permissions and a virtual scheduler, checking durations, file contents,
 * hardware cleanup and published errors. The fixture builds the manager last, from the hardware,
 * permissions and scheduler and from an encoder factory whose behaviour tests switch through
 * failCreation and failAfterBytes. Tests call start() to post a start and wait for its completion,
 * then play() to feed both sources in lockstep, waiting for idle after every step. Published
 * errors and the encoder's finish and release events are collected as text under one mutex.
 */
#include "audio/AudioCaptureManager.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "TapTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

using namespace murmurix;
using namespace murmurix::audio;
using Call = hal::VirtualAudioHardware::Call;

namespace {

// Wraps the real encoder, noting where it is finished and released.
class WatchedEncoder final : public opus::AudioFileEncoder {
public:
    // Takes ownership of the real encoder; note receives a short event word and decides how it is
    // recorded.
    WatchedEncoder(std::unique_ptr<opus::OpusFileEncoder> inner, std::function<void(const char*)> note)
        : inner_(std::move(inner)), note_(std::move(note))
    {
    }
    // Destruction marks the release, so the note shows which queue drops the last owner.
    ~WatchedEncoder() override { note_("released"); }
    bool prepare() override { return inner_->prepare(); }
    bool write(const std::uint8_t* bytes, std::size_t count) override { return inner_->write(bytes, count); }
    bool finish() override
    {
        // The note comes before the inner finish, so it is recorded even if finishing fails.
        note_("finished");
        return inner_->finish();
    }
    std::string lastError() const override { return inner_->lastError(); }

private:
    std::unique_ptr<opus::OpusFileEncoder> inner_;
    std::function<void(const char*)> note_;
};

class AudioCaptureManagerTest : public testing::Test {
protected:
    AudioCaptureManagerTest()
    {
        // Distinct tones, 1 kHz on the speakers and 440 Hz on the mic, both at 0.3, make each
        // source deliver non-silent audio.
        devices.hardware.setTone(devices.speakers, {1000, 0.3f});
        devices.hardware.setTone(devices.mic, {440, 0.3f});
        // Errors are appended under the mutex and kept as describe() text, so tests compare plain
        // strings with receivedErrors().
        errorToken = manager->errorSubject.subscribe([this](const CaptureError& error) {
            std::lock_guard lock(mutex);
            errors.push_back(describe(error));
        });
    }
    // Unsubscribes in the destructor body, before members are destroyed, since the callback writes
    // into errors under mutex.
    ~AudioCaptureManagerTest() override { manager->errorSubject.unsubscribe(errorToken); }

    opus::AudioFileEncoderFactory factory()
    {
        // The lambda reads failCreation and failAfterBytes when the manager asks for an encoder,
        // not when the factory is built, so a test can set them before start().
        return [this](const std::string& path, std::string& error) -> std::unique_ptr<opus::AudioFileEncoder> {
            // Simulates a file that cannot be opened: null plus an error text that the start wraps
            // into its own message.
            if (failCreation) {
                error = "cannot open " + path;
                return nullptr;
            }
            // failAfterBytes goes into the real encoder's options; a test sets it to make writes
            // fail after that many bytes.
            auto inner = opus::OpusFileEncoder::create(path, error, {failAfterBytes});
            if (!inner)
                return nullptr;
            return std::make_unique<WatchedEncoder>(std::move(inner), [this](const char* what) {
                std::lock_guard lock(mutex);
                // Each event is tagged with whether the recording queue is current when it fires.
                encoderEvents.push_back(std::string(what) + (manager->recordingQueue().isCurrent() ? " on queue" : " elsewhere"));
            });
        };
    }

    std::optional<CaptureError> start(const std::string& name = "a.ogg")
    {
        // The outer optional tells a completion that never ran apart from one that ran with no
        // error, which the inner nullopt means.
        std::optional<std::optional<CaptureError>> result;
        manager->startRecording(dir.file(name), [&](std::optional<CaptureError> error) { result = std::move(error); });
        // The completion runs asynchronously; waiting for idle lets it run before result is read.
        manager->waitUntilIdle();
        EXPECT_TRUE(result.has_value()) << "the start completed";
        // A missing completion has already failed the EXPECT above and is then returned as no
        // error, so the caller adds no second failure.
        return result.value_or(std::nullopt);
    }

    // Once what was posted to the capture has run, both sources deliver `frames` IO cycles of
    // 20 ms, side by side and no faster than the mixer takes them, as real devices do.
    void play(int frames)
    {
        manager->waitUntilIdle();
        for (int i = 0; i < frames; ++i) {
            // 960 frames per cycle is the 20 ms named above, so 50 steps make one second; the
            // system tap is fed through its aggregate device, the mic tap through its input
            // device.
            devices.hardware.deliverCycles(manager->systemTap().aggregateDeviceID(), 1, 960);
            devices.hardware.deliverCycles(manager->micTap().inputDeviceID(), 1, 960);
            // Waiting after every cycle keeps delivery from outrunning the mixer.
            manager->waitUntilIdle();
        }
    }

    std::vector<std::string> receivedErrors()
    {
        std::lock_guard lock(mutex);
        return errors;
    }

    test::TempDir dir;
    test::VirtualDevices devices;
    tcc::FakeCapturePermissions permissions;
    runtime::VirtualScheduler scheduler;
    bool failCreation = false;
    std::optional<std::size_t> failAfterBytes;
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::string> encoderEvents;
    // Declared after the hardware, permissions, scheduler, flags and collections its constructor
    // and factory use, so all of these are initialized first.
    std::unique_ptr<AudioCaptureManager> manager
        = std::make_unique<AudioCaptureManager>(devices.hardware, permissions, scheduler, factory());
    // Zero until the constructor subscribes.
    Subject<CaptureError>::Token errorToken = 0;
};

// The manager's invalidation prefix followed by the mic tap's own message.
const std::string kMicInvalidated = "Audio tap was invalidated: Mic tap was invalidated";

} // namespace

// 100 cycles of 20 ms give exactly 2.0 s; the Opus file's duration may differ by up to 0.02 s, one
// cycle, and no hardware object may stay alive after stop.
TEST_F(AudioCaptureManagerTest, HundredFramesGiveTwoSecondsInAnOpusFile)
{
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(manager->isActive());
    play(100);
    const double duration = manager->stop();
    EXPECT_NEAR(duration, 2.0, 1e-9);
    EXPECT_FALSE(manager->isActive());
    EXPECT_TRUE(opus::isOpusFile(dir.file("a.ogg")));
    EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), duration, 0.02);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    EXPECT_TRUE(receivedErrors().empty()) << "a stop is no failure";
}

TEST_F(AudioCaptureManagerTest, EncoderIsCompletedAndReleasedOnTheRecordingQueue)
{
    ASSERT_EQ(start(), std::nullopt);
    play(10);
    manager->stop();
    std::lock_guard lock(mutex);
    // Both encoder events must fire on the recording queue, finish before release.
    EXPECT_EQ(encoderEvents, (std::vector<std::string>{"finished on queue", "released on queue"}));
}

// Only the 50 cycles before the pause and the 25 after the resume count: 75 × 0.02 s = 1.5 s,
// while the 30 sent during the pause reach no running device.
TEST_F(AudioCaptureManagerTest, PausedTimeIsNotCounted)
{
    ASSERT_EQ(start(), std::nullopt);
    play(50);
    manager->pause();
    EXPECT_TRUE(manager->isPaused());
    // The mic device is only stopped once posted work has run, which is why idle is awaited before
    // checking it.
    manager->waitUntilIdle();
    EXPECT_FALSE(devices.hardware.isRunning(manager->micTap().inputDeviceID()));
    play(30); // nothing arrives from stopped devices
    manager->resume();
    EXPECT_FALSE(manager->isPaused());
    play(25);
    EXPECT_NEAR(manager->stop(), 1.5, 1e-9);
    EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), 1.5, 0.02);
}

// Pause before any start, resume when not paused and pause after stop must change nothing and make
// no hardware calls; a stop with no cycles played returns 0.0.
TEST_F(AudioCaptureManagerTest, PauseAndResumeOutOfPlaceDoNothing)
{
    manager->pause();
    EXPECT_FALSE(manager->isPaused());
    ASSERT_EQ(start(), std::nullopt);
    devices.hardware.clearCallLog();
    manager->resume();
    EXPECT_TRUE(devices.hardware.callLog().empty());
    EXPECT_EQ(manager->stop(), 0.0);
    devices.hardware.clearCallLog();
    manager->pause();
    EXPECT_FALSE(manager->isPaused());
    EXPECT_TRUE(devices.hardware.callLog().empty());
}

TEST_F(AudioCaptureManagerTest, DeviceThatCannotRestartAtResumeIsReported)
{
    // Each case makes one device fail to start at resume; the same manager and file name are
    // reused across cases.
    const struct {
        const char* name;
        bool micFails;
        bool systemRestarted;
    } cases[] = {
        {"system audio", false, false},
        {"microphone", true, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(start(), std::nullopt) << c.name;
        manager->pause();
        devices.hardware.failCall(Call::deviceStart, hal::kAudioHardwareBadDeviceError, 1, 0,
            c.micFails ? manager->micTap().inputDeviceID() : manager->systemTap().aggregateDeviceID());
        manager->resume();
        manager->waitUntilIdle();
        EXPECT_EQ(receivedErrors(), (std::vector<std::string>{"Failed to start audio device"})) << c.name;
        // When the mic fails the system device is running, so the system restarts first; when the
        // system fails the mic is never started.
        EXPECT_EQ(devices.hardware.isRunning(manager->systemTap().aggregateDeviceID()), c.systemRestarted) << c.name;
        EXPECT_FALSE(devices.hardware.isRunning(manager->micTap().inputDeviceID())) << c.name << ": not after a failure";
        manager->stop();
        // Errors are cleared so the next case sees only its own report.
        std::lock_guard lock(mutex);
        errors.clear();
    }
}

TEST_F(AudioCaptureManagerTest, StopWhileIdleReturnsZeroAndSendsNothing)
{
    // Stop with nothing running returns 0.0 and publishes no error.
    EXPECT_EQ(manager->stop(), 0.0);
    EXPECT_TRUE(receivedErrors().empty());
}

TEST_F(AudioCaptureManagerTest, FailedActivationsNameEachTapAndLeaveNothingBehind)
{
    const std::string mic = "Mic tap: MicTap activation failed: Audio device not found";
    const std::string system = "System tap: SystemTap activation failed: Failed to create process tap";
    // When both taps fail the messages are joined system first, then mic, separated by a comma.
    const struct {
        const char* name;
        bool micRefused;
        bool systemRefused;
        std::string text;
    } cases[] = {
        {"microphone refused", true, false, mic},
        {"process tap refused", false, true, system},
        {"both", true, true, system + ", " + mic},
    };
    for (const auto& c : cases) {
        // Each case sets the permission before its start and grants it again before the retry
        // below.
        permissions.setMicrophoneStatus(c.micRefused ? tcc::AuthorizationStatus::denied : tcc::AuthorizationStatus::authorized);
        if (c.systemRefused)
            devices.hardware.failCall(Call::createProcessTap, hal::kAudioHardwareIllegalOperationError, 1);
        const auto error = start();
        ASSERT_TRUE(error) << c.name;
        // A failed activation is returned to the start's completion; the final check shows none is
        // published.
        EXPECT_EQ(*error, CaptureError(AudioRecorderError::tapActivationFailed(c.text))) << c.name;
        EXPECT_EQ(devices.hardware.liveObjectCount(), 0u) << c.name;
        // Nothing created on the hardware survives, and the system tap is not left activated even
        // when only the mic was refused.
        EXPECT_FALSE(manager->systemTap().activated()) << c.name;
        EXPECT_FALSE(manager->isActive()) << c.name;
        // The next start works.
        permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized);
        ASSERT_EQ(start(), std::nullopt) << c.name;
        play(5);
        // Five cycles after a clean retry give 0.1 s, so the failed attempt left nothing that
        // blocks a new start.
        EXPECT_NEAR(manager->stop(), 0.1, 1e-9) << c.name;
        EXPECT_EQ(devices.hardware.liveObjectCount(), 0u) << c.name;
    }
    EXPECT_TRUE(receivedErrors().empty()) << "neither a failed start nor a stop reports an error";
}

// Failures starting a device or creating its IO proc must undo everything built so far, after
// which a retry records 3 cycles, 0.06 s.
TEST_F(AudioCaptureManagerTest, FailedRunIsUndone)
{
    const struct {
        const char* name;
        Call call;
        bool onMic; // the system tap runs first: a microphone failure comes after a running system tap
        AudioTapError error;
    } cases[] = {
        {"system start", Call::deviceStart, false, AudioTapError::deviceStartFailed},
        {"mic start", Call::deviceStart, true, AudioTapError::deviceStartFailed},
        {"system IO block", Call::createIOProcID, false, AudioTapError::ioProcessCreationFailed},
        {"mic IO block", Call::createIOProcID, true, AudioTapError::ioProcessCreationFailed},
    };
    for (const auto& c : cases) {
        // Mic cases target the mic device, so the failure hits after the system tap is already
        // running.
        if (c.onMic)
            devices.hardware.failCall(c.call, hal::kAudioHardwareBadDeviceError, 1, 0, devices.mic);
        else
            devices.hardware.failCall(c.call, hal::kAudioHardwareBadDeviceError, 1);
        const auto error = start();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error, CaptureError(c.error)) << c.name;
        EXPECT_EQ(devices.hardware.liveObjectCount(), 0u) << c.name;
        EXPECT_FALSE(manager->isActive()) << c.name;
        ASSERT_EQ(start(), std::nullopt) << c.name << ": the next start works";
        play(3);
        EXPECT_NEAR(manager->stop(), 0.06, 1e-9) << c.name;
    }
    EXPECT_TRUE(receivedErrors().empty()) << "neither a failed start nor a stop reports an error";
}

TEST_F(AudioCaptureManagerTest, EncoderThatCannotBeCreatedFailsTheStartBeforeAnyTap)
{
    // The encoder is made before any tap: an empty call log shows no hardware call was made, and
    // the error wraps the factory's text.
    failCreation = true;
    const auto error = start("missing.ogg");
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), "Failed to create recording file: cannot open " + dir.file("missing.ogg"));
    EXPECT_TRUE(devices.hardware.callLog().empty());
}

TEST_F(AudioCaptureManagerTest, WriteFailureIsReportedOnceAndTheCaptureGoesOn)
{
    // Writes fail after 3000 bytes, well before 200 cycles end; capture keeps running, so the stop
    // still counts 200 × 0.02 = 4.0 s and only one error is published.
    failAfterBytes = 3000;
    ASSERT_EQ(start(), std::nullopt);
    play(200);
    const auto reported = receivedErrors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Failed to write audio data: cannot write audio: No space left on device");
    EXPECT_NEAR(manager->stop(), 4.0, 1e-9);
    EXPECT_EQ(receivedErrors().size(), 1u) << "the stop adds none";
}

TEST_F(AudioCaptureManagerTest, SecondStartFailsAndLeavesTheRunningCaptureAlone)
{
    ASSERT_EQ(start(), std::nullopt);
    play(20);
    // The second start fails with tapAlreadyActive; the first capture keeps its file and timing,
    // 20 + 30 cycles = 1.0 s, and b.ogg is never created.
    EXPECT_EQ(start("b.ogg"), std::optional<CaptureError>(AudioTapError::tapAlreadyActive));
    play(30);
    EXPECT_NEAR(manager->stop(), 1.0, 1e-9);
    EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), 1.0, 0.02);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.ogg")));
}

TEST_F(AudioCaptureManagerTest, VanishedMicrophoneIsReportedAndTheFileStaysValid)
{
    ASSERT_EQ(start(), std::nullopt);
    play(25);
    // Removing the mic mid-capture publishes one invalidation error; the duration stays at the 25
    // cycles delivered, 0.5 s, and the file's length matches it.
    devices.hardware.removeDevice(devices.mic);
    manager->waitUntilIdle();
    EXPECT_EQ(receivedErrors(), (std::vector<std::string>{"Audio tap was invalidated: Microphone is no longer available"}));
    const double duration = manager->stop();
    EXPECT_NEAR(duration, 0.5, 1e-9);
    EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), duration, 0.02);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
}

TEST_F(AudioCaptureManagerTest, EveryActivationUsesAFreshTapUID)
{
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(start(), std::nullopt);
        manager->stop();
    }
    // Two starts create two aggregate devices; both the device UID and its first tap's UID must
    // differ between them.
    const auto aggregates = devices.hardware.createdAggregateDevices();
    ASSERT_EQ(aggregates.size(), 2u);
    EXPECT_NE(aggregates[0].uid, aggregates[1].uid);
    EXPECT_NE(aggregates[0].taps[0].uid, aggregates[1].taps[0].uid);
}

TEST_F(AudioCaptureManagerTest, LevelsArriveForEveryFrame)
{
    std::atomic<int> levels = 0;
    // The counter is atomic because the callback may be called off the test thread; 40 cycles must
    // give 40 levels.
    const auto token = manager->audioLevelSubject.subscribe([&](const float&) { ++levels; });
    ASSERT_EQ(start(), std::nullopt);
    play(40);
    EXPECT_EQ(levels, 40);
    manager->stop();
    manager->audioLevelSubject.unsubscribe(token);
}

// Whole seconds of input give whole seconds of file: at stop the resamplers hand over the samples
// they still hold, which would otherwise be lost from the end of every recording.
TEST(AudioCaptureManagerEndTest, EveryInputSecondReachesTheFile)
{
    // Each case feeds 100 cycles of 10 ms at its own rate, so every case must stop at exactly 1.0
    // s.
    const struct {
        const char* name;
        double rate;
        std::uint32_t framesPerCycle; // 10 ms
    } cases[] = {
        {"device rate as recorded", 48000, 480},
        {"resampled", 44100, 441},
        {"resampled from a high rate", 96000, 960},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        hal::VirtualAudioHardware hardware;
        // The mic has only a mono input and the speakers only a stereo output, both at the case's
        // rate.
        const auto mic = hardware.addDevice({"mic", hal::interleavedFloatFormat(c.rate, 1), std::nullopt});
        const auto speakers = hardware.addDevice({"speakers", std::nullopt, hal::interleavedFloatFormat(c.rate, 2)});
        hardware.setDefaultInputDevice(mic);
        hardware.setDefaultSystemOutputDevice(speakers);
        hardware.setTone(mic, {440, 0.3f});
        hardware.setTone(speakers, {1000, 0.3f});
        tcc::FakeCapturePermissions permissions;
        runtime::VirtualScheduler scheduler;
        // Uses the real Opus factory with no wrapper.
        AudioCaptureManager manager(hardware, permissions, scheduler, opus::OpusFileEncoder::factory());
        std::optional<CaptureError> startError;
        manager.startRecording(dir.file("a.ogg"), [&](std::optional<CaptureError> error) { startError = error; });
        manager.waitUntilIdle();
        ASSERT_EQ(startError, std::nullopt) << c.name;
        // One cycle per source per step with an idle wait between, as play() does in the fixture.
        for (int i = 0; i < 100; ++i) {
            hardware.deliverCycles(manager.systemTap().aggregateDeviceID(), 1, c.framesPerCycle);
            hardware.deliverCycles(manager.micTap().inputDeviceID(), 1, c.framesPerCycle);
            manager.waitUntilIdle();
        }
        const double duration = manager.stop();
        EXPECT_NEAR(duration, 1.0, 1e-9) << c.name;
        EXPECT_NEAR(opus::opusDuration(dir.file("a.ogg")).value_or(0), duration, 0.02) << c.name;
    }
}

namespace {

// Keeps the mixed frames as 16-bit samples instead of encoding them.
class PcmEncoder final : public opus::AudioFileEncoder {
public:
    // Holds a reference: the vector passed in must outlive the encoder.
    explicit PcmEncoder(std::vector<std::int16_t>& pcm) : pcm_(pcm) { }
    bool prepare() override { return true; }
    bool write(const std::uint8_t* bytes, std::size_t count) override
    {
        // Bytes pair up low byte first into signed 16-bit samples; an odd trailing byte is
        // dropped.
        for (std::size_t i = 0; i + 1 < count; i += 2)
            pcm_.push_back(std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8))));
        return true;
    }
    bool finish() override { return true; }
    std::string lastError() const override { return {}; }

private:
    std::vector<std::int16_t>& pcm_;
};

} // namespace

// Both sources hear the same clicks; whatever the order their buffers arrive in, the clicks meet
// in the mix.
TEST(AudioCaptureManagerAlignmentTest, ClicksOfBothSourcesMeetAfterAStallAndAfterAResume)
{
    test::VirtualDevices devices;
    tcc::FakeCapturePermissions permissions;
    runtime::VirtualScheduler scheduler;
    std::vector<std::int16_t> pcm;
    AudioCaptureManager manager(devices.hardware, permissions, scheduler,
        [&](const std::string&, std::string&) { return std::make_unique<PcmEncoder>(pcm); });
    std::optional<CaptureError> startError;
    manager.startRecording("unused.ogg", [&](std::optional<CaptureError> error) { startError = error; });
    manager.waitUntilIdle();
    ASSERT_EQ(startError, std::nullopt);

    // Each source's next sample time on the devices' clock; a click every 7,000 samples, a period
    // that no shift by whole cycles hides.
    double systemTime = 0;
    double micTime = 0;
    constexpr std::uint32_t kCycle = 960;
    // Builds one 960-frame cycle starting at the source's own clock time: a frame whose clock
    // position is 3500 mod 7000 is a click of 0.25 on every channel, all other frames are 0, so
    // both sources click at the same clock times.
    auto cycle = [&](bool isSystem) {
        double& time = isSystem ? systemTime : micTime;
        const std::uint32_t channels = isSystem ? 2 : 1;
        std::vector<float> samples(std::size_t(kCycle) * channels, 0.0f);
        for (std::uint32_t i = 0; i < kCycle; ++i)
            if ((std::int64_t(time) + i) % 7000 == 3500)
                std::fill_n(samples.begin() + std::ptrdiff_t(i * channels), channels, 0.25f);
        // Advancing the clock after building keeps successive cycles continuous.
        time += kCycle;
        devices.hardware.deliverSamples(
            isSystem ? manager.systemTap().aggregateDeviceID() : manager.micTap().inputDeviceID(), samples);
        manager.waitUntilIdle();
    };
    auto both = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            cycle(true);
            cycle(false);
        }
    };
    // Collects nonzero mixed samples from an index on; aligned clicks pack as 16384, while a click
    // from one source alone would pack as 8192 (0.25 × 32767 = 8191.75).
    auto clicksFrom = [&](std::size_t from) {
        std::vector<std::int16_t> found;
        for (std::size_t i = from; i < pcm.size(); ++i)
            if (pcm[i] != 0)
                found.push_back(pcm[i]);
        return found;
    };
    // 0.5 × 32767 = 16383.5, which rounds to the even 16384.
    const std::int16_t together = 16384; // 0.25 + 0.25

    // 15 paired cycles before the stall.
    both(15);
    // The microphone stalls for 500 ms, then delivers its backlog at once.
    for (int i = 0; i < 25; ++i)
        cycle(true);
    // The mic then delivers the same 25 cycles late, in one burst.
    for (int i = 0; i < 25; ++i)
        cycle(false);
    const std::size_t afterStall = pcm.size();
    // 40 paired cycles span 38,400 samples, holding at least five clicks at one per 7,000.
    both(40);
    const auto stallClicks = clicksFrom(afterStall);
    EXPECT_GE(stallClicks.size(), 5u);
    EXPECT_EQ(stallClicks, std::vector<std::int16_t>(stallClicks.size(), together)) << "after the stall";

    // After a pause the system delivers 60 ms before the microphone's first buffer.
    manager.pause();
    // Both clocks go on from the same point after the pause, so the sources stay aligned on the
    // devices' clock.
    systemTime = micTime = std::max(systemTime, micTime);
    manager.resume();
    manager.waitUntilIdle();
    const std::size_t afterResume = pcm.size();
    // Three system cycles are 60 ms ahead of the mic's first buffer.
    for (int i = 0; i < 3; ++i)
        cycle(true);
    both(40);
    // The microphone catches up: what a source has not delivered by the stop is silence.
    for (int i = 0; i < 3; ++i)
        cycle(false);
    manager.stop();
    const auto resumeClicks = clicksFrom(afterResume);
    EXPECT_GE(resumeClicks.size(), 5u);
    EXPECT_EQ(resumeClicks, std::vector<std::int16_t>(resumeClicks.size(), together)) << "after the resume";
}

// Audio the layer below had to drop (the capture fell too far behind) is one error, however long
// the loss lasts; the recording goes on and places what follows at its time.
TEST_F(AudioCaptureManagerTest, LostAudioIsReportedOnceAndTheCaptureGoesOn)
{
    // Each round drops 960 frames on both devices before 10 more cycles; the three rounds together
    // publish a single error.
    ASSERT_EQ(start(), std::nullopt);
    play(10);
    for (int i = 0; i < 3; ++i) {
        devices.hardware.loseFrames(manager->systemTap().aggregateDeviceID(), 960);
        devices.hardware.loseFrames(manager->micTap().inputDeviceID(), 960);
        play(10);
    }
    EXPECT_EQ(receivedErrors(), (std::vector<std::string>{"Audio buffer processing failed: Audio was lost because the recording fell behind"}));
    EXPECT_NEAR(manager->stop(), 0.86, 1e-9) << "40 frames and the 3 lost ones as silence";
}

// A stop while a start still waits for the server returns at once and runs after the start,
// stopping what it made.
TEST_F(AudioCaptureManagerTest, StopDuringAStartRunsAfterItAndStopsWhatItStarted)
{
    // Starts at a non-null error, so a completion reporting success shows up as a change to
    // nullopt.
    std::optional<CaptureError> startError{AudioTapError::tapNotActivated};
    std::optional<double> stopped;
    {
        // Holds getPropertyData calls at the server until released, leaving the start blocked part
        // way.
        test::HungServer server(devices.hardware, {Call::getPropertyData});
        manager->startRecording(dir.file("a.ogg"), [&](std::optional<CaptureError> error) { startError = error; });
        ASSERT_TRUE(devices.hardware.waitForHeldCall(std::chrono::seconds(5))) << "the start waits at the server";
        // The stop gets a completion and must return without waiting for the held start.
        manager->stop([&](double duration) { stopped = duration; });
        EXPECT_TRUE(server.release()) << "neither call waited for the server";
    }
    manager->waitUntilIdle();
    EXPECT_EQ(startError, std::nullopt);
    // No cycles were delivered, so the stop reports 0.0.
    EXPECT_EQ(stopped, 0.0);
    EXPECT_FALSE(manager->isActive());
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    EXPECT_TRUE(opus::isOpusFile(dir.file("a.ogg"))) << "the file the start opened is complete";
    EXPECT_TRUE(receivedErrors().empty());
}

// The capture's own stop reports nothing, but a tap that something else invalidates is a failure.
TEST_F(AudioCaptureManagerTest, TapInvalidatedByAnythingButTheStopIsReported)
{
    ASSERT_EQ(start(), std::nullopt);
    play(10);
    // Invalidates the mic tap directly, not through the manager; the error is checked at once,
    // with no idle wait.
    const_cast<MicTap&>(manager->micTap()).invalidate();
    EXPECT_EQ(receivedErrors(), (std::vector<std::string>{kMicInvalidated}));
    manager->stop();
    // Stopping afterwards adds nothing to the single invalidation error.
    EXPECT_EQ(receivedErrors(), (std::vector<std::string>{kMicInvalidated}));
}
