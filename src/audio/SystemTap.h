#pragma once

#include "audio/AudioTapError.h"
#include "audio/CoreAudioUtils.h"
#include "platform/hal/AudioHardware.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace murmurix::audio {

/// Captures what the computer plays: a global stereo process tap inside a private aggregate
/// device whose main sub-device is the default system output device; once run, the aggregate
/// device's IO cycles are delivered on the given queue. Every activation makes a new tap and
/// aggregate device with fresh UUIDs; invalidation destroys both.
///
/// States and threads as MicTap.
class SystemTap {
public:
    using InvalidationHandler = std::function<void(SystemTap&)>;

    explicit SystemTap(hal::AudioHardware& hardware);
    /// Invalidates first.
    ~SystemTap();
    SystemTap(const SystemTap&) = delete;
    SystemTap& operator=(const SystemTap&) = delete;

    /// Never fails: a failure leaves activated() false, the reason in errorMessage(), and nothing
    /// made behind. Runs on the calling thread.
    void activate();
    std::optional<AudioTapError> run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
        InvalidationHandler invalidationHandler);
    std::optional<AudioTapError> start();
    std::optional<AudioTapError> stop();
    /// Destroys the IO block, the aggregate device and the process tap, in this order; never fails.
    void invalidate();

    bool activated() const;
    std::optional<std::string> errorMessage() const;
    hal::AudioObjectID processTapID() const;
    hal::AudioObjectID aggregateDeviceID() const;
    bool hasIOProc() const;
    /// The output device's format, read at activation.
    std::optional<hal::AudioStreamBasicDescription> streamDescription() const;

private:
    std::optional<AudioTapError> createProcessTap(std::string& tapUUID, hal::AudioObjectID& tap);
    std::optional<AudioTapError> createAggregateDevice(const std::string& tapUUID, hal::AudioObjectID& device,
        std::optional<hal::AudioStreamBasicDescription>& format);

    hal::AudioHardware& hardware_;
    mutable std::mutex mutex_;
    std::optional<std::string> errorMessage_;
    hal::AudioObjectID processTapID_ = 0;
    TapIO io_;
    std::optional<hal::AudioStreamBasicDescription> streamDescription_;
    InvalidationHandler invalidationHandler_;
};

} // namespace murmurix::audio
