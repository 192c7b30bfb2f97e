#pragma once

#include "audio/AudioTapError.h"
#include "audio/CoreAudioUtils.h"
#include "platform/hal/AudioHardware.h"
#include "platform/tcc/CapturePermissions.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace murmurix::audio {

/// Captures the default input device: checks the microphone permission, finds the device and its
/// stream format, and once run delivers the device's IO cycles on the given queue.
///
/// States: new, activated (activate() succeeded), running (run() succeeded), paused (stop()),
/// invalidated (invalidate()). Every method is thread-safe. The tap's lock guards its state only:
/// it is never held while the hardware layer talks to the sound server, nor around a completion
/// or the invalidation handler, which runs on the thread that invalidates.
class MicTap {
public:
    using InvalidationHandler = std::function<void(MicTap&)>;

    MicTap(hal::AudioHardware& hardware, tcc::CapturePermissions& permissions);
    /// Invalidates first.
    ~MicTap();
    MicTap(const MicTap&) = delete;
    MicTap& operator=(const MicTap&) = delete;

    /// Never fails: a failure leaves activated() false and the reason in errorMessage(). `done`
    /// runs once it has finished, on this thread, or on the thread of the user's answer when the
    /// permission had to be asked for. Does nothing but call `done` when already activated.
    void activate(std::function<void()> done);
    /// Installs the IO block on `queue` and starts the device.
    std::optional<AudioTapError> run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
        InvalidationHandler invalidationHandler);
    /// Restarts or stops the device around a pause.
    std::optional<AudioTapError> start();
    std::optional<AudioTapError> stop();
    /// Tears the capture down; never fails (clean-up failures end in errorMessage()).
    void invalidate();

    bool activated() const;
    std::optional<std::string> errorMessage() const;
    hal::AudioObjectID inputDeviceID() const;
    bool hasIOProc() const;
    std::optional<hal::AudioStreamBasicDescription> streamDescription() const;
    /// The capture refreshes the format from the device's IO cycles.
    void setStreamDescription(const hal::AudioStreamBasicDescription& description);

private:
    void ensureMicrophonePermission(std::function<void(std::optional<AudioTapError>)> next);
    void readDevice(std::function<void()> done);

    hal::AudioHardware& hardware_;
    tcc::CapturePermissions& permissions_;
    mutable std::mutex mutex_;
    std::optional<std::string> errorMessage_;
    TapIO io_;
    std::optional<hal::AudioStreamBasicDescription> streamDescription_;
    InvalidationHandler invalidationHandler_;
};

} // namespace murmurix::audio
