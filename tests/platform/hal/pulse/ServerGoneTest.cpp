#include "platform/hal/AudioHardware.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/PulseTestServer.h"
#include "support/SignalFlag.h"

#include <gtest/gtest.h>

#include <memory>

using namespace murmurix;
using namespace murmurix::hal;
using namespace std::chrono_literals;

namespace {

// The system's hardware on a sound server of the test's own, which it may kill or freeze, with
// the server checked on the test's scheduler.
struct PrivateHardware {
    test::PrivateSoundServer server;
    runtime::VirtualScheduler scheduler;
    runtime::SerialQueue queue{"test.io", scheduler};
    std::unique_ptr<AudioHardware> hardware = makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
};

// A started device and a listener for its death, as the capture keeps them.
struct WatchedDevice {
    void start(AudioHardware& hardware, AudioObjectID started, runtime::SerialQueue& queue)
    {
        device = started;
        ASSERT_EQ(hardware.createIOProcIDWithBlock(proc, device, queue, [](auto&&...) {}), kAudioHardwareNoError);
        ASSERT_EQ(hardware.deviceStart(device, proc), kAudioHardwareNoError);
        ASSERT_EQ(hardware.addPropertyListener(device, {kAudioDevicePropertyDeviceIsAlive}, queue, [this] { died.raise(); },
                      listener),
            kAudioHardwareNoError);
    }
    // Its listener was called, it reads as dead and it cannot start again.
    void expectDead(AudioHardware& hardware)
    {
        ASSERT_TRUE(died.waitFor(10s));
        PropertyData value;
        ASSERT_EQ(hardware.getPropertyData(device, {kAudioDevicePropertyDeviceIsAlive}, value), kAudioHardwareNoError);
        EXPECT_EQ(std::get<std::uint32_t>(value), 0u);
        EXPECT_NE(hardware.deviceStart(device, proc), kAudioHardwareNoError);
    }

    AudioObjectID device = 0;
    AudioDeviceIOProcID proc = 0;
    PropertyListenerID listener = 0;
    test::SignalFlag died;
};

AudioObjectID readDevice(AudioHardware& hardware, FourCharCode selector)
{
    PropertyData value;
    EXPECT_EQ(hardware.getPropertyData(kAudioObjectSystemObject, {selector}, value), kAudioHardwareNoError);
    return std::holds_alternative<std::uint32_t>(value) ? std::get<std::uint32_t>(value) : 0;
}

// An aggregate device on the default output and a tap of it, as the system-audio capture makes
// them; 0 when none could be made.
AudioObjectID makeSystemTap(AudioHardware& hardware)
{
    const AudioObjectID output = readDevice(hardware, kAudioHardwarePropertyDefaultSystemOutputDevice);
    PropertyData uid;
    if (output == 0 || hardware.getPropertyData(output, {kAudioDevicePropertyDeviceUID}, uid) != kAudioHardwareNoError)
        return 0;
    CATapDescription tap;
    tap.uuid = "6C1F3D5E-0000-4000-8000-000000000011";
    AudioObjectID tapID = 0;
    AggregateDeviceDescription description;
    description.uid = "6C1F3D5E-0000-4000-8000-000000000012";
    description.master = std::get<std::string>(uid);
    description.taps = {{tap.uuid, true}};
    AudioObjectID aggregate = 0;
    if (hardware.createProcessTap(tap, tapID) != kAudioHardwareNoError
        || hardware.createAggregateDevice(description, aggregate) != kAudioHardwareNoError)
        return 0;
    return aggregate;
}

bool isAlive(AudioHardware& hardware, AudioObjectID device)
{
    PropertyData value;
    return hardware.getPropertyData(device, {kAudioDevicePropertyDeviceIsAlive}, value) == kAudioHardwareNoError
        && std::get<std::uint32_t>(value) == 1;
}

} // namespace

TEST(ServerGoneTest, VanishingServerStopsDevicesAndCallsTheirListeners)
{
    const QByteArray shared = qgetenv("PULSE_SERVER");
    PrivateHardware rig;
    auto& [server, scheduler, queue, hardware] = rig;
    ASSERT_TRUE(server.running());
    const AudioObjectID mic = readDevice(*hardware, kAudioHardwarePropertyDefaultInputDevice);
    qputenv("PULSE_SERVER", shared); // the connection is made
    ASSERT_NE(mic, 0u);
    PropertyData value;
    ASSERT_EQ(hardware->getPropertyData(mic, {kAudioDevicePropertyDeviceUID}, value), kAudioHardwareNoError);
    ASSERT_EQ(std::get<std::string>(value), "private_mic");
    WatchedDevice watched;
    ASSERT_NO_FATAL_FAILURE(watched.start(*hardware, mic, queue));

    server.kill();
    ASSERT_NO_FATAL_FAILURE(watched.expectDead(*hardware));
    // The next read connects again, here to the shared server.
    ASSERT_EQ(hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice}, value),
        kAudioHardwareNoError);
    EXPECT_NE(std::get<std::uint32_t>(value), mic);
    EXPECT_EQ(hardware->destroyIOProcID(mic, watched.proc), kAudioHardwareNoError);
    EXPECT_EQ(hardware->removePropertyListener(mic, watched.listener), kAudioHardwareNoError);
}

TEST(ServerGoneTest, SystemTapWhoseLastOutputGoesHasNothingToFollowAndReportsItsDeath)
{
    PrivateHardware rig;
    auto& [server, scheduler, queue, hardware] = rig;
    ASSERT_TRUE(server.running());
    const AudioObjectID aggregate = makeSystemTap(*hardware);
    ASSERT_NE(aggregate, 0u);

    WatchedDevice watched;
    ASSERT_NO_FATAL_FAILURE(watched.start(*hardware, aggregate, queue));

    // The server's outputs go, the one that feeds its microphone too: no default is left to follow.
    ASSERT_TRUE(test::pactl({"unload-module", "module-null-sink"}));
    ASSERT_NO_FATAL_FAILURE(watched.expectDead(*hardware));
    EXPECT_EQ(hardware->removePropertyListener(aggregate, watched.listener), kAudioHardwareNoError);
    EXPECT_EQ(hardware->destroyIOProcID(aggregate, watched.proc), kAudioHardwareNoError);
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate), kAudioHardwareNoError);
}

// The hardware checks the server on the test's scheduler: its deadline passes as the test moves
// the time, so a frozen server is found at once, and a check that never starts fails at once.
TEST(ServerGoneTest, StartedDeviceIsLostOnceAFrozenServerMissesItsDeadlineButNeverWhileItAnswers)
{
    PrivateHardware rig;
    auto& [server, scheduler, queue, hardware] = rig;
    ASSERT_TRUE(server.running());
    const AudioObjectID mic = readDevice(*hardware, kAudioHardwarePropertyDefaultInputDevice);
    ASSERT_NE(mic, 0u);
    WatchedDevice watched;
    ASSERT_NO_FATAL_FAILURE(watched.start(*hardware, mic, queue));

    // Ten seconds of a server that answers. A read on the hardware's own connection is answered
    // after every question the hardware asked before it, so each has had its answer by the next step.
    for (int step = 0; step < 20; ++step) {
        scheduler.advance(500ms);
        ASSERT_EQ(readDevice(*hardware, kAudioHardwarePropertyDefaultInputDevice), mic);
    }
    EXPECT_EQ(hardware->serverTimeouts(), 0u);
    EXPECT_TRUE(isAlive(*hardware, mic));

    server.freeze();
    scheduler.advance(3s); // the server's deadline of 2 s, and at most one question asked later
    ASSERT_EQ(hardware->serverTimeouts(), 1u);
    server.thaw();
    ASSERT_NO_FATAL_FAILURE(watched.expectDead(*hardware));
    EXPECT_EQ(hardware->removePropertyListener(mic, watched.listener), kAudioHardwareNoError);
    EXPECT_EQ(hardware->destroyIOProcID(mic, watched.proc), kAudioHardwareNoError);
}

// While no recording depends on the server, nothing asks it anything, and a server frozen then
// counts as no timeout.
TEST(ServerGoneTest, ServerIsNoLongerAskedOnceTheLastIOBlockIsGone)
{
    for (const bool withItsDevice : {false, true}) {
        SCOPED_TRACE(withItsDevice ? "last block destroyed with its aggregate device" : "last block destroyed");
        PrivateHardware rig;
        auto& [server, scheduler, queue, hardware] = rig;
        ASSERT_TRUE(server.running());
        const AudioObjectID mic = readDevice(*hardware, kAudioHardwarePropertyDefaultInputDevice);
        const AudioObjectID aggregate = makeSystemTap(*hardware);
        ASSERT_NE(mic, 0u);
        ASSERT_NE(aggregate, 0u);
        AudioDeviceIOProcID micProc = 0, systemProc = 0;
        ASSERT_EQ(hardware->createIOProcIDWithBlock(micProc, mic, queue, [](auto&&...) {}), kAudioHardwareNoError);
        ASSERT_EQ(hardware->createIOProcIDWithBlock(systemProc, aggregate, queue, [](auto&&...) {}), kAudioHardwareNoError);
        ASSERT_EQ(hardware->deviceStart(mic, micProc), kAudioHardwareNoError);
        ASSERT_EQ(hardware->deviceStart(aggregate, systemProc), kAudioHardwareNoError);

        ASSERT_EQ(hardware->destroyIOProcID(mic, micProc), kAudioHardwareNoError);
        EXPECT_NE(scheduler.pendingCount(), 0u) << "one block is left: the server is still checked";
        if (withItsDevice)
            ASSERT_EQ(hardware->destroyAggregateDevice(aggregate), kAudioHardwareNoError);
        else
            ASSERT_EQ(hardware->destroyIOProcID(aggregate, systemProc), kAudioHardwareNoError);
        EXPECT_EQ(scheduler.pendingCount(), 0u) << "nothing is due while idle";

        server.freeze();
        scheduler.advance(3s);
        server.thaw();
        EXPECT_EQ(hardware->serverTimeouts(), 0u);
        EXPECT_EQ(readDevice(*hardware, kAudioHardwarePropertyDefaultInputDevice), mic) << "the connection stays";
    }
}
