#include "audio/MicTap.h"

#include "audio/CoreAudioUtils.h"

namespace murmurix::audio {

MicTap::MicTap(hal::AudioHardware& hardware, tcc::CapturePermissions& permissions)
    : hardware_(hardware), permissions_(permissions)
{
}

MicTap::~MicTap() { invalidate(); }

void MicTap::activate(std::function<void()> done)
{
    bool alreadyActivated = false;
    {
        std::lock_guard lock(mutex_);
        alreadyActivated = activated_;
        if (!alreadyActivated)
            errorMessage_.reset();
    }
    // Completions run with no lock held: they may call back into the tap.
    if (alreadyActivated) {
        done();
        return;
    }
    ensureMicrophonePermission([this, done = std::move(done)](std::optional<AudioTapError> refused) {
        if (refused) {
            {
                std::lock_guard lock(mutex_);
                errorMessage_ = "MicTap activation failed: " + errorDescription(*refused);
            }
            done();
            return;
        }
        readDevice(done);
    });
}

void MicTap::ensureMicrophonePermission(std::function<void(std::optional<AudioTapError>)> next)
{
    switch (permissions_.microphoneAuthorizationStatus()) {
    case tcc::AuthorizationStatus::authorized:
        next(std::nullopt);
        return;
    case tcc::AuthorizationStatus::notDetermined:
        permissions_.requestMicrophoneAccess([next = std::move(next)](bool granted) {
            next(granted ? std::nullopt : std::optional(AudioTapError::deviceNotFound));
        });
        return;
    default:
        next(AudioTapError::deviceNotFound);
        return;
    }
}

void MicTap::readDevice(std::function<void()> done)
{
    {
        std::lock_guard lock(mutex_);
        auto fail = [&](AudioTapError error) { errorMessage_ = "MicTap activation failed: " + errorDescription(error); };
        auto device = readObjectID(hardware_, hal::kAudioObjectSystemObject, address::defaultInputDevice);
        if (!device) {
            fail(device.error());
        } else if ((inputDeviceID_ = device.value()) == 0) {
            fail(AudioTapError::deviceNotFound);
        } else if (auto format = readStreamDescription(hardware_, inputDeviceID_, address::inputStreamFormat); !format) {
            fail(format.error());
        } else {
            streamDescription_ = format.value();
            activated_ = true;
        }
    }
    done();
}

std::optional<AudioTapError> MicTap::run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
    InvalidationHandler invalidationHandler)
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    if (invalidationHandler_)
        return AudioTapError::tapAlreadyActive;
    if (!streamDescription_)
        return AudioTapError::streamDescriptionUnavailable;
    errorMessage_.reset();
    if (inputDeviceID_ == 0)
        return AudioTapError::deviceNotFound;
    auto proc = startIOProc(hardware_, inputDeviceID_, queue, std::move(ioBlock));
    if (!proc)
        return proc.error();
    deviceProcID_ = proc.value();
    invalidationHandler_ = std::move(invalidationHandler);
    return std::nullopt;
}

std::optional<AudioTapError> MicTap::start()
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    return resumeIOProc(hardware_, inputDeviceID_, deviceProcID_);
}

std::optional<AudioTapError> MicTap::stop()
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    return pauseIOProc(hardware_, inputDeviceID_, deviceProcID_);
}

void MicTap::invalidate()
{
    InvalidationHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!activated_)
            return;
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
    }
    if (handler)
        handler(*this);
    std::lock_guard lock(mutex_);
    if (inputDeviceID_ != 0 && deviceProcID_ != 0) {
        if (auto error = stopAndDestroyIOProc(hardware_, inputDeviceID_, deviceProcID_))
            errorMessage_ = "Error cleaning up input device: " + errorDescription(*error);
    }
    deviceProcID_ = 0;
    inputDeviceID_ = 0;
    activated_ = false;
}

bool MicTap::activated() const
{
    std::lock_guard lock(mutex_);
    return activated_;
}

std::optional<std::string> MicTap::errorMessage() const
{
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

hal::AudioObjectID MicTap::inputDeviceID() const
{
    std::lock_guard lock(mutex_);
    return inputDeviceID_;
}

bool MicTap::hasIOProc() const
{
    std::lock_guard lock(mutex_);
    return deviceProcID_ != 0;
}

std::optional<hal::AudioStreamBasicDescription> MicTap::streamDescription() const
{
    std::lock_guard lock(mutex_);
    return streamDescription_;
}

void MicTap::setStreamDescription(const hal::AudioStreamBasicDescription& description)
{
    std::lock_guard lock(mutex_);
    streamDescription_ = description;
}

} // namespace murmurix::audio
