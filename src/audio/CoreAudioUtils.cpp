/*
 * Wraps the hardware layer's property reads and IO-block calls so that each failure comes back as
 * an AudioTapError in a Result or optional. One template read backs the three typed readers, and
 * deviceUID adds an empty-string check on top of readText. createIOProc and startIOProc install a
 * block, and startIOProc removes it again if the device will not start. resumeIOProc and
 * pauseIOProc go through runningIO, which copies a TapIO under the caller's mutex and then calls
 * the hardware with the lock released. stopAndDestroyIOProc is the teardown.
 */
#include "audio/CoreAudioUtils.h"

namespace murmurix::audio {

namespace {

template <typename T>
Result<T, AudioTapError> read(hal::AudioHardware& hardware, hal::AudioObjectID object,
    const hal::AudioObjectPropertyAddress& address)
{
    // The size is fetched only to check that the property can be read; its value is not used
    // afterwards.
    std::uint32_t size = 0;
    if (hardware.getPropertyDataSize(object, address, size) != hal::kAudioHardwareNoError)
        return AudioTapError::deviceNotFound;
    // The variant starts out holding a default T; an answer that leaves another alternative in it
    // fails the holds_alternative check and counts as deviceNotFound.
    hal::PropertyData value = T{};
    if (hardware.getPropertyData(object, address, value) != hal::kAudioHardwareNoError
        || !std::holds_alternative<T>(value))
        return AudioTapError::deviceNotFound;
    // Moving out of the variant avoids copying a string result.
    return std::get<T>(std::move(value));
}

/// A copy of `io` taken under `mutex`, so the hardware is called with no lock held.
Result<TapIO, AudioTapError> runningIO(std::mutex& mutex, const TapIO& io)
{
    TapIO copy;
    {
        std::lock_guard lock(mutex);
        copy = io;
    }
    // The checks run on the copy, so they and the later hardware call see one consistent snapshot;
    // a zero device or proc means nothing is installed.
    if (!copy.activated || copy.device == 0 || copy.proc == 0)
        return AudioTapError::tapNotActivated;
    return copy;
}

} // namespace

Result<std::uint32_t, AudioTapError> readObjectID(hal::AudioHardware& hardware, hal::AudioObjectID object,
    const hal::AudioObjectPropertyAddress& address)
{
    return read<std::uint32_t>(hardware, object, address);
}

Result<std::string, AudioTapError> readText(hal::AudioHardware& hardware, hal::AudioObjectID object,
    const hal::AudioObjectPropertyAddress& address)
{
    return read<std::string>(hardware, object, address);
}

Result<hal::AudioStreamBasicDescription, AudioTapError> readStreamDescription(hal::AudioHardware& hardware,
    hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address)
{
    return read<hal::AudioStreamBasicDescription>(hardware, object, address);
}

Result<std::string, AudioTapError> deviceUID(hal::AudioHardware& hardware, hal::AudioObjectID device)
{
    auto uid = readText(hardware, device, address::deviceUID);
    // Only a successful read of an empty string becomes an error; a failed read passes through
    // with its own error.
    if (uid && uid.value().empty())
        return AudioTapError::deviceNotFound;
    return uid;
}

Result<hal::AudioDeviceIOProcID, AudioTapError> createIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    runtime::SerialQueue& queue, hal::AudioDeviceIOBlock block)
{
    hal::AudioDeviceIOProcID proc = 0;
    // A success status with a zero identifier still counts as a failure.
    if (hardware.createIOProcIDWithBlock(proc, device, queue, std::move(block)) != hal::kAudioHardwareNoError || proc == 0)
        return AudioTapError::ioProcessCreationFailed;
    return proc;
}

Result<hal::AudioDeviceIOProcID, AudioTapError> startIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    runtime::SerialQueue& queue, hal::AudioDeviceIOBlock block)
{
    auto proc = createIOProc(hardware, device, queue, std::move(block));
    // The start is tried only when creation succeeded; a failed creation falls through and is
    // returned unchanged. The result of destroying the block is not checked.
    if (proc && hardware.deviceStart(device, proc.value()) != hal::kAudioHardwareNoError) {
        hardware.destroyIOProcID(device, proc.value());
        return AudioTapError::deviceStartFailed;
    }
    return proc;
}

std::optional<AudioTapError> resumeIOProc(hal::AudioHardware& hardware, std::mutex& mutex, const TapIO& io)
{
    const auto running = runningIO(mutex, io);
    if (!running)
        return running.error();
    // Uses the copied device and proc, because `io` may change once the lock is released.
    if (hardware.deviceStart(running.value().device, running.value().proc) != hal::kAudioHardwareNoError)
        return AudioTapError::deviceStartFailed;
    return std::nullopt;
}

std::optional<AudioTapError> pauseIOProc(hal::AudioHardware& hardware, std::mutex& mutex, const TapIO& io)
{
    const auto running = runningIO(mutex, io);
    if (!running)
        return running.error();
    if (hardware.deviceStop(running.value().device, running.value().proc) != hal::kAudioHardwareNoError)
        return AudioTapError::deviceStopFailed;
    return std::nullopt;
}

std::optional<AudioTapError> stopAndDestroyIOProc(hal::AudioHardware& hardware, hal::AudioObjectID device,
    hal::AudioDeviceIOProcID proc)
{
    std::optional<AudioTapError> error;
    if (hardware.deviceStop(device, proc) != hal::kAudioHardwareNoError)
        error = AudioTapError::deviceStopFailed;
    // When both calls fail, the destroy failure overwrites the stop failure.
    if (hardware.destroyIOProcID(device, proc) != hal::kAudioHardwareNoError)
        error = AudioTapError::ioProcessCreationFailed;
    return error;
}

} // namespace murmurix::audio
