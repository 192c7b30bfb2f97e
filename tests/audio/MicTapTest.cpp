/*
 * Exercises a microphone tap against virtual audio hardware and fake capture permissions. It
 * covers activation outcomes for each permission status and device fault, run's order checks, and
 * IO callbacks on a serial queue. Start and stop, invalidation teardown and cleanup failures that
 * still free the device are checked as well. The fixture shares one virtual machine, permission
 * fake, scheduler and queue. Its activate() requires the completion to run synchronously, and
 * run() counts IO cycles and invalidation calls. Two tests check that completions may call back
 * into the tap and that its state is readable while the server is slow.
 */
#include "audio/MicTap.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "TapTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace murmurix;
using namespace murmurix::audio;
using Call = hal::VirtualAudioHardware::Call;
using tcc::AuthorizationStatus;

namespace {

class MicTapTest : public testing::Test {
protected:
    // The completion must already have run when activate returns. Tests that need a pending
    // permission request call tap.activate directly instead.
    void activate()
    {
        bool done = false;
        tap.activate([&] { done = true; });
        ASSERT_TRUE(done);
    }
    std::optional<AudioTapError> run()
    {
        // The IO callback ignores its arguments and only counts cycles. The invalidation handler
        // counts calls, so tests can see it fire once.
        return tap.run(queue, [this](auto&&...) { ++cycles; }, [this](MicTap&) { ++invalidations; });
    }

    test::VirtualDevices devices;
    tcc::FakeCapturePermissions permissions;
    runtime::VirtualScheduler scheduler;
    runtime::SerialQueue queue{"test.recording", scheduler};
    // Declared after the hardware and permissions it is built from, so it is constructed after
    // them and destroyed before them.
    MicTap tap{devices.hardware, permissions};
    int cycles = 0;
    int invalidations = 0;
};

} // namespace

TEST_F(MicTapTest, ActivationOutcomes)
{
    // Every refusal gives this same message, whether permission, the missing device or the
    // unreadable format caused it.
    const std::string refused = "MicTap activation failed: Audio device not found";
    const struct {
        const char* name;
        AuthorizationStatus status;
        std::optional<bool> answer;
        bool noDefaultDevice;
        bool formatFails;
        std::optional<std::string> error;
        // How many times permission must be asked. Only the notDetermined cases ask.
        int requests;
    } cases[] = {
        {"authorised", AuthorizationStatus::authorized, {}, false, false, std::nullopt, 0},
        {"asked and granted", AuthorizationStatus::notDetermined, true, false, false, std::nullopt, 1},
        {"asked and refused", AuthorizationStatus::notDetermined, false, false, false, refused, 1},
        {"denied", AuthorizationStatus::denied, {}, false, false, refused, 0},
        {"restricted", AuthorizationStatus::restricted, {}, false, false, refused, 0},
        {"no input device", AuthorizationStatus::authorized, {}, true, false, refused, 0},
        {"format unreadable", AuthorizationStatus::authorized, {}, false, true, refused, 0},
    };
    for (const auto& c : cases) {
        // Each case gets its own machine and permission fake, so an injected failure or status
        // never carries over to the next case.
        test::VirtualDevices machine;
        tcc::FakeCapturePermissions access;
        access.setMicrophoneStatus(c.status);
        access.setRequestAnswer(c.answer);
        if (c.noDefaultDevice)
            machine.hardware.setDefaultInputDevice(0);
        if (c.formatFails)
            machine.hardware.failCall(Call::getPropertyData, hal::kAudioHardwareBadObjectError, -1,
                hal::kAudioDevicePropertyStreamFormat);
        MicTap mic(machine.hardware, access);
        bool done = false;
        mic.activate([&] { done = true; });
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(mic.activated(), !c.error) << c.name;
        EXPECT_EQ(mic.errorMessage(), c.error) << c.name;
        EXPECT_EQ(access.requestCount(), c.requests) << c.name;
        EXPECT_EQ(mic.streamDescription().has_value(), !c.error) << c.name;
        if (c.formatFails) {
            // The device lookup succeeded before the format read failed, and its ID is kept
            // although activation failed.
            EXPECT_EQ(mic.inputDeviceID(), machine.mic) << "the device found stays recorded";
        }
    }
}

TEST_F(MicTapTest, UnaskedPermissionIsAskedOnceAndActivationWaitsForTheAnswer)
{
    // With the status undecided, activation must ask and then wait for the answer.
    permissions.setMicrophoneStatus(AuthorizationStatus::notDetermined);
    int done = 0;
    tap.activate([&] { ++done; });
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(tap.activated());
    EXPECT_EQ(permissions.requestCount(), 1);
    // Delivering the answer runs the held completion. The request count stays 1, so the wait made
    // no second request.
    ASSERT_TRUE(permissions.answerPending(true));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(tap.activated());
    EXPECT_EQ(permissions.requestCount(), 1);
}

TEST_F(MicTapTest, ActivatingAnActivatedTapDoesNothing)
{
    activate();
    ASSERT_FALSE(run());
    // Clearing the log lets the test prove that a second activate makes no hardware call at all.
    devices.hardware.clearCallLog();
    activate();
    EXPECT_TRUE(devices.hardware.callLog().empty());
    EXPECT_TRUE(tap.activated());
    EXPECT_TRUE(devices.hardware.isRunning(devices.mic));
}

TEST_F(MicTapTest, RunChecksItsOrder)
{
    EXPECT_EQ(run(), AudioTapError::tapNotActivated);
    activate();
    EXPECT_EQ(run(), std::nullopt);
    // A second run on a running tap is refused, and no second IO block is created.
    EXPECT_EQ(run(), AudioTapError::tapAlreadyActive);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 1u) << "one IO block, not two";
}

TEST_F(MicTapTest, IOBlockRunsOnTheQueueOncePerBuffer)
{
    activate();
    // The callback checks that it runs on the serial queue. The empty invalidation handler is
    // allowed.
    ASSERT_FALSE(tap.run(queue, [this](auto&&...) { EXPECT_TRUE(queue.isCurrent()); ++cycles; }, {}));
    devices.hardware.deliverCycles(devices.mic, 7, 480);
    // An empty sync block returns only after every callback queued before it has run.
    queue.sync([] {});
    EXPECT_EQ(cycles, 7);
}

TEST_F(MicTapTest, FailedStartLeavesNothingInstalledAndMayBeRunAgain)
{
    activate();
    // The next device start is made to fail.
    devices.hardware.failCall(Call::deviceStart, hal::kAudioHardwareBadDeviceError, 1);
    EXPECT_EQ(run(), AudioTapError::deviceStartFailed);
    EXPECT_FALSE(tap.hasIOProc());
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    // After the failure a plain run works again, so the tap stayed activated with nothing left
    // installed.
    EXPECT_EQ(run(), std::nullopt);
    tap.invalidate();
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
}

TEST_F(MicTapTest, InvalidationCallsTheHandlerOnceAndTearsDown)
{
    activate();
    ASSERT_FALSE(run());
    tap.invalidate();
    // A repeated invalidate is a no-op and does not call the handler again.
    tap.invalidate();
    EXPECT_EQ(invalidations, 1);
    EXPECT_FALSE(tap.activated());
    EXPECT_EQ(tap.inputDeviceID(), 0u);
    // Invalidation clears the device ID but keeps the stream format.
    EXPECT_TRUE(tap.streamDescription()) << "the format stays";
    EXPECT_EQ(tap.stop(), AudioTapError::tapNotActivated);
    EXPECT_EQ(tap.start(), AudioTapError::tapNotActivated);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    // Teardown stops the device before destroying its IO proc.
    EXPECT_EQ(devices.calls({"deviceStop", "destroyIOProcID"}), (std::vector<std::string>{"deviceStop", "destroyIOProcID"}));
}

TEST_F(MicTapTest, PauseAndResumeStopAndStartTheDevice)
{
    activate();
    ASSERT_FALSE(run());
    EXPECT_EQ(tap.stop(), std::nullopt);
    EXPECT_FALSE(devices.hardware.isRunning(devices.mic));
    EXPECT_EQ(tap.start(), std::nullopt);
    EXPECT_TRUE(devices.hardware.isRunning(devices.mic));
    // Each injected failure maps to its own error: a stop failure to deviceStopFailed and a start
    // failure to deviceStartFailed.
    devices.hardware.failCall(Call::deviceStop, hal::kAudioHardwareBadDeviceError, 1);
    EXPECT_EQ(tap.stop(), AudioTapError::deviceStopFailed);
    devices.hardware.failCall(Call::deviceStart, hal::kAudioHardwareBadDeviceError, 1);
    EXPECT_EQ(tap.start(), AudioTapError::deviceStartFailed);
}

TEST_F(MicTapTest, CleanUpFailuresEndInTheMessageAndStillFreeTheDevice)
{
    const struct {
        Call call;
        std::string message;
    } cases[] = {
        {Call::deviceStop, "Error cleaning up input device: Failed to stop audio device"},
        {Call::destroyIOProcID, "Error cleaning up input device: Failed to create IO process"},
    };
    for (const auto& c : cases) {
        test::VirtualDevices machine;
        MicTap mic(machine.hardware, permissions);
        mic.activate([] {});
        // Each case runs with an empty invalidation handler.
        ASSERT_FALSE(mic.run(queue, [](auto&&...) {}, {}));
        machine.hardware.failCall(c.call, hal::kAudioHardwareBadDeviceError, 1);
        mic.invalidate();
        // A cleanup failure is reported through errorMessage, with a prefix naming the input
        // device.
        EXPECT_EQ(mic.errorMessage(), c.message);
        EXPECT_FALSE(mic.activated());
        EXPECT_FALSE(mic.hasIOProc());
        if (c.call == Call::deviceStop) {
            // A failed stop does not skip destroying the IO proc.
            EXPECT_EQ(machine.hardware.liveObjectCount(), 0u) << "destroyed although the stop failed";
        }
    }
}

TEST_F(MicTapTest, ReleasingTheTapInvalidatesIt)
{
    {
        // Leaving this scope destroys the tap, and its destruction invalidates it, so the handler
        // runs once and the hardware is freed.
        MicTap mic(devices.hardware, permissions);
        mic.activate([] {});
        ASSERT_FALSE(mic.run(queue, [](auto&&...) {}, [this](MicTap&) { ++invalidations; }));
    }
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
}

TEST_F(MicTapTest, CompletionMayCallBackIntoTheTap)
{
    // Kept on the heap: were the completion to deadlock, the tap stays locked for good and is
    // never destroyed, so the test fails instead of hanging.
    auto owned = std::make_unique<MicTap>(devices.hardware, permissions);
    // A reference that stays usable after ownership is released.
    MicTap& reentrant = *owned;
    bool first = false;
    reentrant.activate([&] { first = true; });
    ASSERT_TRUE(first);
    // An activation of an activated tap completes at once; its completion reads the tap.
    std::promise<bool> answered;
    // Activation runs on another thread so that a deadlock blocks only that thread. The completion
    // reads activated() and errorMessage() from inside the call.
    std::thread([&answered, &reentrant] {
        reentrant.activate([&] { answered.set_value(reentrant.activated() && !reentrant.errorMessage()); });
    }).detach();
    auto answer = answered.get_future();
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Leaks the tap so its destructor never runs on a tap still locked by the detached thread.
        owned.release();
        FAIL() << "the completion deadlocked";
    }
    EXPECT_TRUE(answer.get());
}

// While an activation waits for a slow server, the tap's state still answers at once: no lock is
// held across the wait.
TEST_F(MicTapTest, StateAnswersWhileTheServerIsSlow)
{
    // The first function activates while the fake holds the server reply, and the second reads the
    // tap's state during that hold. `seen` reports whether the hold happened, whether the reader
    // returned during it, and what it returned.
    const auto seen = devices.readWhileActivating([&] { tap.activate([] { }); }, [&] {
        return !tap.activated() && !tap.errorMessage() && !tap.streamDescription() && !tap.hasIOProc();
    });
    ASSERT_TRUE(seen.held) << "the activation never asked the server";
    ASSERT_TRUE(seen.answered) << "a reader waited for the server";
    EXPECT_TRUE(seen.result) << "not activated while it is under way";
    // Once the held reply is released, activation completes.
    EXPECT_TRUE(tap.activated());
}
