#pragma once

#include "audio/AudioTapError.h"
#include "platform/runtime/Result.h"
#include "platform/hal/AudioHardware.h"

#include <mutex>
#include <optional>
#include <string>

namespace murmurix::audio {

using runtime::Result;

/// The property addresses the taps read.
namespace address {
constexpr hal::AudioObjectPropertyAddress defaultInputDevice{hal::kAudioHardwarePropertyDefaultInputDevice,
    hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};
constexpr hal::AudioObjectPropertyAddress defaultSystemOutputDevice{
    hal::kAudioHardwarePropertyDefaultSystemOutputDevice, hal::kAudioObjectPropertyScopeGlobal,
    hal::kAudioObjectPropertyElementMain};
constexpr hal::AudioObjectPropertyAddress inputStreamFormat{hal::kAudioDevicePropertyStreamFormat,
    hal::kAudioObjectPropertyScopeInput, hal::kAudioObjectPropertyElementMain};
constexpr hal::AudioObjectPropertyAddress outputStreamFormat{hal::kAudioDevicePropertyStreamFormat,
    hal::kAudioObjectPropertyScopeOutput, hal::kAudioObjectPropertyElementMain};
constexpr hal::AudioObjectPropertyAddress deviceUID{hal::kAudioDevicePropertyDeviceUID,
    hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};
constexpr hal::AudioObjectPropertyAddress deviceIsAlive{hal::kAudioDevicePropertyDeviceIsAlive,
    hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};
} // namespace address

/// Typed property reads: the size first, then the value. Any failure, or a value of another
/// type, is deviceNotFound.
Result<std::uint32_t, AudioTapError> readObjectID(hal::AudioHardware& hardware, hal::AudioObjectID object,
    const hal::AudioObjectPropertyAddress& address);
Result<std::string, AudioTapError> readText(hal::AudioHardware& hardware, hal::AudioObjectID object,
    const hal::AudioObjectPropertyAddress& address);
Result<hal::AudioStreamBasicDescription, AudioTapError> readStreamDescription(hal::AudioHardware& hardware,
    hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address);

/// The device's UID; an empty one is deviceNotFound.
Result<std::string, AudioTapError> deviceUID(hal::AudioHardware& hardware, hal::AudioObjectID device);

/// Installs an IO block for the device on `queue`; ioProcessCreationFailed when the hardware
/// refuses or gives no identifier.
Result<hal::AudioDeviceIOProcID, AudioTapError> createIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    runtime::SerialQueue& queue, hal::AudioDeviceIOBlock block);

/// Installs an IO block and starts the device with it. When the start fails the block is
/// destroyed again: one left behind would leak, and a second run would install another one.
Result<hal::AudioDeviceIOProcID, AudioTapError> startIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    runtime::SerialQueue& queue, hal::AudioDeviceIOBlock block);

/// What a tap captures with: whether it is activated, its device and the IO block installed on it.
/// Guarded by the tap's lock.
struct TapIO {
    bool activated = false;
    hal::AudioObjectID device = 0;
    hal::AudioDeviceIOProcID proc = 0;
};

/// Restarts or stops a tap's IO block around a pause. `io` is read under `mutex`, the hardware is
/// called with no lock held. tapNotActivated before activation or when there is no device or no
/// block, deviceStartFailed or deviceStopFailed when the hardware refuses.
std::optional<AudioTapError> resumeIOProc(hal::AudioHardware& hardware, std::mutex& mutex, const TapIO& io);
std::optional<AudioTapError> pauseIOProc(hal::AudioHardware& hardware, std::mutex& mutex, const TapIO& io);

/// Stops the device's IO block and destroys it, also when the stop failed: destroying stops it
/// too, and nothing may leak. Gives the last failure.
std::optional<AudioTapError> stopAndDestroyIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    hal::AudioDeviceIOProcID proc);

} // namespace murmurix::audio
