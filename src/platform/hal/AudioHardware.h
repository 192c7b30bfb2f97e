#pragma once

#include "platform/hal/CoreAudioTypes.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialQueue.h"

#include <functional>
#include <memory>

namespace murmurix::hal {

/// The audio hardware layer: devices as numbered objects with properties, process taps,
/// aggregate devices and IO blocks. Every call returns a status (kAudioHardwareNoError on success).
///
/// Threads: every operation may be called from any thread except from inside an IO block or a
/// listener, and may block while it talks to the sound server, each wait no longer than its
/// deadline. IO blocks and listeners run on the serial queue given when they were installed,
/// never on the caller's thread. Once
/// deviceStop() or destroyIOProcID() has returned, no further cycle of that IO block is queued
/// (a cycle already queued is dropped before it runs).
class AudioHardware {
public:
    AudioHardware() = default;
    AudioHardware(const AudioHardware&) = delete;
    AudioHardware& operator=(const AudioHardware&) = delete;
    virtual ~AudioHardware() = default;

    /// Size in bytes of the property's value.
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::uint32_t& size) = 0;
    /// Reads the property: an AudioObjectID or flag as uint32, a UID as text, a stream format.
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
        PropertyData& value) = 0;

    virtual OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    /// Installs `block` for the device's IO cycles, delivered on `queue` (which must outlive the
    /// IO block). The device delivers nothing until deviceStart().
    virtual OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device,
        runtime::SerialQueue& queue, AudioDeviceIOBlock block) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    /// The device's current time on the capture time line: the sample time, at the device's stream
    /// format rate, that a cycle captured now would carry. Answered without the sound server.
    virtual OSStatus deviceGetCurrentTime(AudioObjectID device, AudioTimeStamp& time) = 0;

    /// Calls `listener` on `queue` whenever the property may have changed; the one property that
    /// reports here is kAudioDevicePropertyDeviceIsAlive (device vanished, sound server gone).
    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        runtime::SerialQueue& queue, std::function<void()> listener, PropertyListenerID& id) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, PropertyListenerID id) = 0;

    /// How many calls so far failed because the sound server did not answer in time (each wait on
    /// it has a deadline of a few seconds), and how many times a started device's server stopped
    /// answering. A layer that talks to no server never times out. Any thread, without waiting.
    virtual std::uint64_t serverTimeouts() { return 0; }
    /// How many times so far the sound server was found not running: no server took a connection,
    /// or the one connected went away. Any thread, without waiting.
    virtual std::uint64_t serverLosses() { return 0; }
};

/// The hardware layer of this platform (the sound server's client). `clock` stamps the IO cycles,
/// which the server delivers in real time; `scheduler` times the layer's own checks on the server
/// while a device runs, on the scheduler's thread. Both must outlive the result, which is
/// destroyed on the scheduler's thread.
std::unique_ptr<AudioHardware> makeSystemAudioHardware(const runtime::Clock& clock, runtime::Scheduler& scheduler);

} // namespace murmurix::hal
