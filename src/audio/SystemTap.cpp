#include "audio/SystemTap.h"

#include "audio/CoreAudioUtils.h"
#include "foundation/Debug.h"

#include <QUuid>

namespace murmurix::audio {

using hal::kAudioHardwareNoError;

namespace {

std::string newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

} // namespace

SystemTap::SystemTap(hal::AudioHardware& hardware) : hardware_(hardware) {}

SystemTap::~SystemTap() { invalidate(); }

void SystemTap::activate()
{
    std::lock_guard lock(mutex_);
    if (activated_)
        return;
    errorMessage_.reset();
    std::string tapUUID;
    std::optional<AudioTapError> error = createProcessTap(tapUUID);
    if (!error)
        error = createAggregateDevice(tapUUID);
    if (!error) {
        activated_ = true;
        return;
    }
    errorMessage_ = "SystemTap activation failed: " + errorDescription(*error);
    // Nothing is left behind: a tap kept past a failed activation would never be destroyed.
    if (aggregateDeviceID_ != 0 && hardware_.destroyAggregateDevice(aggregateDeviceID_) == kAudioHardwareNoError)
        aggregateDeviceID_ = 0;
    if (processTapID_ != 0 && hardware_.destroyProcessTap(processTapID_) == kAudioHardwareNoError)
        processTapID_ = 0;
}

std::optional<AudioTapError> SystemTap::createProcessTap(std::string& tapUUID)
{
    hal::CATapDescription description;
    description.stereo = true;
    description.excludedProcesses = {};
    description.uuid = newUUID();
    hal::AudioObjectID tap = 0;
    const hal::OSStatus status = hardware_.createProcessTap(description, tap);
    processTapID_ = status == kAudioHardwareNoError ? tap : 0;
    if (status != kAudioHardwareNoError || tap == 0)
        return AudioTapError::processTapCreationFailed;
    tapUUID = description.uuid;
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::createAggregateDevice(const std::string& tapUUID)
{
    if (processTapID_ == 0)
        return AudioTapError::processTapCreationFailed;
    auto output = readObjectID(hardware_, hal::kAudioObjectSystemObject, address::defaultSystemOutputDevice);
    if (!output)
        return output.error();
    auto uid = deviceUID(hardware_, output.value());
    if (!uid)
        return uid.error();
    if (auto format = readStreamDescription(hardware_, output.value(), address::outputStreamFormat))
        streamDescription_ = format.value();
    else
        foundation::Debug::shared().print("❌ Could not read output device description: " + errorDescription(format.error()));

    hal::AggregateDeviceDescription description;
    description.name = "SystemTap";
    description.uid = newUUID();
    description.master = uid.value();
    description.isPrivate = true;
    description.stacked = false;
    description.tapAutoStart = false;
    description.subdevices = {{uid.value()}};
    description.taps = {{tapUUID, true}};
    hal::AudioObjectID device = 0;
    const hal::OSStatus status = hardware_.createAggregateDevice(description, device);
    aggregateDeviceID_ = status == kAudioHardwareNoError ? device : 0;
    if (status != kAudioHardwareNoError || device == 0)
        return AudioTapError::aggregateDeviceCreationFailed;
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
    InvalidationHandler invalidationHandler)
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    if (invalidationHandler_)
        return AudioTapError::tapAlreadyActive;
    errorMessage_.reset();
    if (aggregateDeviceID_ == 0)
        return AudioTapError::aggregateDeviceCreationFailed;
    auto proc = startIOProc(hardware_, aggregateDeviceID_, queue, std::move(ioBlock));
    if (!proc)
        return proc.error();
    deviceProcID_ = proc.value();
    invalidationHandler_ = std::move(invalidationHandler);
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::start()
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    return resumeIOProc(hardware_, aggregateDeviceID_, deviceProcID_);
}

std::optional<AudioTapError> SystemTap::stop()
{
    std::lock_guard lock(mutex_);
    if (!activated_)
        return AudioTapError::tapNotActivated;
    return pauseIOProc(hardware_, aggregateDeviceID_, deviceProcID_);
}

void SystemTap::invalidate()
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
    if (aggregateDeviceID_ != 0) {
        if (deviceProcID_ != 0) {
            if (auto error = stopAndDestroyIOProc(hardware_, aggregateDeviceID_, deviceProcID_))
                errorMessage_ = "Error cleaning up aggregate device: " + errorDescription(*error);
            deviceProcID_ = 0;
        }
        if (hardware_.destroyAggregateDevice(aggregateDeviceID_) != kAudioHardwareNoError)
            errorMessage_ = "Error destroying aggregate device: "
                + errorDescription(AudioTapError::aggregateDeviceCreationFailed);
        aggregateDeviceID_ = 0;
    }
    if (processTapID_ != 0) {
        if (hardware_.destroyProcessTap(processTapID_) != kAudioHardwareNoError)
            errorMessage_ = "Error destroying process tap: " + errorDescription(AudioTapError::processTapCreationFailed);
        processTapID_ = 0;
    }
    activated_ = false;
}

bool SystemTap::activated() const
{
    std::lock_guard lock(mutex_);
    return activated_;
}

std::optional<std::string> SystemTap::errorMessage() const
{
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

hal::AudioObjectID SystemTap::processTapID() const
{
    std::lock_guard lock(mutex_);
    return processTapID_;
}

hal::AudioObjectID SystemTap::aggregateDeviceID() const
{
    std::lock_guard lock(mutex_);
    return aggregateDeviceID_;
}

bool SystemTap::hasIOProc() const
{
    std::lock_guard lock(mutex_);
    return deviceProcID_ != 0;
}

std::optional<hal::AudioStreamBasicDescription> SystemTap::streamDescription() const
{
    std::lock_guard lock(mutex_);
    return streamDescription_;
}

} // namespace murmurix::audio
