/*
 * Tests SystemTap against the virtual hardware: activation builds a global process tap inside a
 * private aggregate device over the default output, and a failed step leaves its message and no
 * live objects; run() installs and starts an IO block on the aggregate device and refuses
 * out-of-order calls; invalidate() tears down in a fixed order and keeps the last clean-up
 * failure. The fixture shares one virtual machine, scheduler and serial queue per test, and counts
 * delivered cycles and invalidation notices through the callbacks it hands to run().
 */
#include "audio/SystemTap.h"

#include "TapTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::audio;
using Call = hal::VirtualAudioHardware::Call;

namespace {

class SystemTapTest : public testing::Test {
protected:
    std::optional<AudioTapError> run()
    {
        // The first handler takes whatever arguments a cycle brings and only counts it; the second
        // counts invalidation notices, which the invalidation test expects exactly once.
        return tap.run(queue, [this](auto&&...) { ++cycles; }, [this](SystemTap&) { ++invalidations; });
    }

    test::VirtualDevices devices;
    runtime::VirtualScheduler scheduler;
    // Cycles are delivered on this queue, so a test must sync it before reading `cycles`.
    runtime::SerialQueue queue{"test.recording", scheduler};
    // Declared after `devices`, so it is destroyed before the hardware it refers to.
    SystemTap tap{devices.hardware};
    int cycles = 0;
    int invalidations = 0;
};

} // namespace

TEST_F(SystemTapTest, ActivationMakesAGlobalTapInsideAPrivateAggregateDevice)
{
    tap.activate();
    ASSERT_TRUE(tap.activated()) << tap.errorMessage().value_or("");
    EXPECT_NE(tap.processTapID(), 0u);
    EXPECT_NE(tap.aggregateDeviceID(), 0u);
    EXPECT_EQ(tap.streamDescription(), hal::interleavedFloatFormat(48000, 2));
    const auto taps = devices.hardware.createdProcessTaps();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_TRUE(taps[0].stereo);
    EXPECT_TRUE(taps[0].excludedProcesses.empty());
    const auto aggregates = devices.hardware.createdAggregateDevices();
    ASSERT_EQ(aggregates.size(), 1u);
    const auto& description = aggregates[0];
    EXPECT_EQ(description.name, "SystemTap");
    // The aggregate's master and its only subdevice must be the default output device, under the
    // name VirtualDevices registered it with.
    EXPECT_EQ(description.master, "speakers-1");
    EXPECT_TRUE(description.isPrivate);
    EXPECT_FALSE(description.stacked);
    EXPECT_FALSE(description.tapAutoStart);
    ASSERT_EQ(description.subdevices.size(), 1u);
    EXPECT_EQ(description.subdevices[0].uid, "speakers-1");
    ASSERT_EQ(description.taps.size(), 1u);
    EXPECT_EQ(description.taps[0].uid, taps[0].uuid);
    EXPECT_TRUE(description.taps[0].drift);
    // 36 characters is the length of a hyphenated textual UUID; comparing it with its upper-cased
    // copy checks that it is already upper case.
    EXPECT_EQ(description.uid.size(), 36u);
    EXPECT_EQ(description.uid, QString::fromStdString(description.uid).toUpper().toStdString());
}

TEST_F(SystemTapTest, FailedActivationsLeaveTheMessageAndNothingBehind)
{
    const std::string prefix = "SystemTap activation failed: ";
    // Each case fails one call once; `selector` narrows a getPropertyData failure to one property
    // and is 0 otherwise, and `aggregateAttempted` tells whether activation got as far as asking
    // for the aggregate device.
    const struct {
        const char* name;
        Call call;
        hal::FourCharCode selector;
        std::string error;
        bool aggregateAttempted;
    } cases[] = {
        {"tap refused", Call::createProcessTap, 0, "Failed to create process tap", false},
        {"no output device", Call::getPropertyData, hal::kAudioHardwarePropertyDefaultSystemOutputDevice,
            "Audio device not found", false},
        {"no UID", Call::getPropertyData, hal::kAudioDevicePropertyDeviceUID, "Audio device not found", false},
        {"aggregate refused", Call::createAggregateDevice, 0, "Failed to create aggregate device", true},
    };
    for (const auto& c : cases) {
        // A fresh machine per case keeps one case's failure and call log out of the next.
        test::VirtualDevices machine;
        // Only the first matching call fails, which is why the second activation in the loop
        // succeeds.
        machine.hardware.failCall(c.call, hal::kAudioHardwareIllegalOperationError, 1, c.selector);
        SystemTap system(machine.hardware);
        system.activate();
        EXPECT_FALSE(system.activated()) << c.name;
        EXPECT_EQ(system.errorMessage(), prefix + c.error) << c.name;
        EXPECT_EQ(machine.calls({"createAggregateDevice"}).size(), c.aggregateAttempted ? 1u : 0u) << c.name;
        // This holds even when the aggregate device is refused after the process tap was made.
        EXPECT_EQ(machine.hardware.liveObjectCount(), 0u) << c.name << ": the process tap is destroyed";
        EXPECT_EQ(system.processTapID(), 0u) << c.name;
        system.activate();
        EXPECT_TRUE(system.activated()) << c.name << ": the next activation starts afresh";
    }
}

TEST_F(SystemTapTest, UnreadableOutputFormatStillActivates)
{
    // Only the stream format read fails; activation goes on and simply has no stream description.
    devices.hardware.failCall(Call::getPropertyData, hal::kAudioHardwareUnknownPropertyError, -1,
        hal::kAudioDevicePropertyStreamFormat);
    tap.activate();
    EXPECT_TRUE(tap.activated());
    EXPECT_FALSE(tap.streamDescription());
}

TEST_F(SystemTapTest, EachActivationMakesItsOwnPairWithFreshUIDs)
{
    tap.activate();
    ASSERT_FALSE(run());
    const auto firstDevice = tap.aggregateDeviceID();
    tap.invalidate();
    tap.activate();
    EXPECT_NE(tap.aggregateDeviceID(), firstDevice);
    const auto aggregates = devices.hardware.createdAggregateDevices();
    const auto taps = devices.hardware.createdProcessTaps();
    ASSERT_EQ(aggregates.size(), 2u);
    EXPECT_NE(aggregates[0].uid, aggregates[1].uid);
    EXPECT_NE(taps[0].uuid, taps[1].uuid);
    // Two live objects are the second process tap and its aggregate device; no IO block exists
    // because run() was not called again.
    EXPECT_EQ(devices.hardware.liveObjectCount(), 2u) << "only the second pair is alive";
}

TEST_F(SystemTapTest, RunChecksItsOrderAndDeliversTheAggregateDevicesCycles)
{
    // run() before activation and a second run() while the block is installed are both refused.
    EXPECT_EQ(run(), AudioTapError::tapNotActivated);
    tap.activate();
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(run(), AudioTapError::tapAlreadyActive);
    // Five cycles of 480 frames each reach the handler only once the queue has run them, hence the
    // sync.
    devices.hardware.deliverCycles(tap.aggregateDeviceID(), 5, 480);
    queue.sync([] {});
    EXPECT_EQ(cycles, 5);
}

TEST_F(SystemTapTest, FailedIOStartLeavesTheHandlerUninstalledAndNoBlock)
{
    tap.activate();
    const std::size_t before = devices.hardware.liveObjectCount();
    // Since the live-object count is unchanged after the refused start, the IO block made for it
    // was removed again.
    devices.hardware.failCall(Call::deviceStart, hal::kAudioHardwareBadDeviceError, 1);
    EXPECT_EQ(run(), AudioTapError::deviceStartFailed);
    EXPECT_EQ(devices.hardware.liveObjectCount(), before);
    EXPECT_EQ(run(), std::nullopt) << "a new run may be tried without invalidating";
    // The failure is armed before invalidate() and activate(), which make no IO block, so it hits
    // the createIOProcID of the next run().
    devices.hardware.failCall(Call::createIOProcID, hal::kAudioHardwareBadDeviceError, 1);
    tap.invalidate();
    tap.activate();
    EXPECT_EQ(run(), AudioTapError::ioProcessCreationFailed);
}

TEST_F(SystemTapTest, InvalidationDestroysBlockDeviceAndTapInOrder)
{
    tap.activate();
    ASSERT_FALSE(run());
    devices.hardware.clearCallLog();
    tap.invalidate();
    // A second invalidate() is a no-op: the notice count stays at one and no further calls are
    // logged.
    tap.invalidate();
    EXPECT_EQ(invalidations, 1);
    // calls() keeps only these names in log order, so the equality also checks the teardown order.
    EXPECT_EQ(devices.calls({"deviceStop", "destroyIOProcID", "destroyAggregateDevice", "destroyProcessTap"}),
        (std::vector<std::string>{"deviceStop", "destroyIOProcID", "destroyAggregateDevice", "destroyProcessTap"}));
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    EXPECT_EQ(tap.stop(), AudioTapError::tapNotActivated);
}

TEST_F(SystemTapTest, EveryCleanUpStepRunsAndTheLastFailureIsKept)
{
    // deviceStop always fails, plus at most one destroy call; the kept message belongs to the last
    // failing step, yet both destroy calls must still be made.
    const struct {
        std::vector<Call> failing;
        std::string message;
    } cases[] = {
        {{Call::deviceStop}, "Error cleaning up aggregate device: Failed to stop audio device"},
        {{Call::deviceStop, Call::destroyAggregateDevice}, "Error destroying aggregate device: Failed to create aggregate device"},
        {{Call::deviceStop, Call::destroyProcessTap}, "Error destroying process tap: Failed to create process tap"},
    };
    for (const auto& c : cases) {
        test::VirtualDevices machine;
        SystemTap system(machine.hardware);
        system.activate();
        ASSERT_FALSE(system.run(queue, [](auto&&...) {}, {}));
        for (Call call : c.failing)
            machine.hardware.failCall(call, hal::kAudioHardwareBadDeviceError, 1);
        system.invalidate();
        EXPECT_EQ(system.errorMessage(), c.message);
        EXPECT_EQ(machine.calls({"destroyAggregateDevice", "destroyProcessTap"}),
            (std::vector<std::string>{"destroyAggregateDevice", "destroyProcessTap"}));
        EXPECT_FALSE(system.activated());
        EXPECT_EQ(system.aggregateDeviceID(), 0u);
        EXPECT_EQ(system.processTapID(), 0u);
    }
}

// While an activation waits for a slow server, the tap's state still answers at once: no lock is
// held across the wait.
TEST_F(SystemTapTest, StateAnswersWhileTheServerIsSlow)
{
    // Property reads are held on the server while activate() runs on another thread; the reads run
    // meanwhile and must all see the not-yet-activated state.
    const auto seen = devices.readWhileActivating([&] { tap.activate(); }, [&] {
        return !tap.activated() && !tap.errorMessage() && tap.aggregateDeviceID() == 0 && !tap.hasIOProc();
    });
    ASSERT_TRUE(seen.held) << "the activation never asked the server";
    ASSERT_TRUE(seen.answered) << "a reader waited for the server";
    EXPECT_TRUE(seen.result) << "not activated while it is under way";
    EXPECT_TRUE(tap.activated());
}
