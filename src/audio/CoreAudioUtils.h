#pragma once

#include "audio/AudioTapError.h"
#include "platform/runtime/Result.h"
#include "platform/hal/AudioHardware.h"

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

/// Restarts or stops an installed IO block around a pause: tapNotActivated when there is no
/// device or no block, deviceStartFailed or deviceStopFailed when the hardware refuses.
std::optional<AudioTapError> resumeIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    hal::AudioDeviceIOProcID proc);
std::optional<AudioTapError> pauseIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    hal::AudioDeviceIOProcID proc);

/// Stops the device's IO block and destroys it, also when the stop failed: destroying stops it
/// too, and nothing may leak. Gives the last failure.
std::optional<AudioTapError> stopAndDestroyIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    hal::AudioDeviceIOProcID proc);

} // namespace murmurix::audio
