#include "audio/SystemTap.h"

#include "audio/CoreAudioUtils.h"
#include "foundation/Debug.h"

#include <QUuid>

#include <utility>

namespace murmurix::audio {

using hal::kAudioHardwareNoError;

namespace {

std::string newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

} // namespace

SystemTap::SystemTap(hal::AudioHardware& hardware) : hardware_(hardware) {}

SystemTap::~SystemTap() { invalidate(); }

void SystemTap::activate()
{
    {
        std::lock_guard lock(mutex_);
        if (activated_)
            return;
        errorMessage_.reset();
    }
    // The server is asked with no lock held: a slow answer never holds up a reader of the state.
    std::string tapUUID;
    hal::AudioObjectID tap = 0;
    hal::AudioObjectID aggregate = 0;
    std::optional<hal::AudioStreamBasicDescription> format;
    std::optional<AudioTapError> error = createProcessTap(tapUUID, tap);
    if (!error)
        error = createAggregateDevice(tapUUID, aggregate, format);
    if (!error) {
        std::lock_guard lock(mutex_);
        processTapID_ = tap;
        aggregateDeviceID_ = aggregate;
        streamDescription_ = format;
        activated_ = true;
        return;
    }
    // Nothing is left behind: a tap kept past a failed activation would never be destroyed.
    if (aggregate != 0 && hardware_.destroyAggregateDevice(aggregate) == kAudioHardwareNoError)
        aggregate = 0;
    if (tap != 0 && hardware_.destroyProcessTap(tap) == kAudioHardwareNoError)
        tap = 0;
    std::lock_guard lock(mutex_);
    processTapID_ = tap;
    aggregateDeviceID_ = aggregate;
    streamDescription_ = format;
    errorMessage_ = "SystemTap activation failed: " + errorDescription(*error);
}

std::optional<AudioTapError> SystemTap::createProcessTap(std::string& tapUUID, hal::AudioObjectID& tap)
{
    hal::CATapDescription description;
    description.stereo = true;
    description.excludedProcesses = {};
    description.uuid = newUUID();
    const hal::OSStatus status = hardware_.createProcessTap(description, tap);
    if (status != kAudioHardwareNoError)
        tap = 0;
    if (status != kAudioHardwareNoError || tap == 0)
        return AudioTapError::processTapCreationFailed;
    tapUUID = description.uuid;
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::createAggregateDevice(const std::string& tapUUID, hal::AudioObjectID& device,
    std::optional<hal::AudioStreamBasicDescription>& format)
{
    auto output = readObjectID(hardware_, hal::kAudioObjectSystemObject, address::defaultSystemOutputDevice);
    if (!output)
        return output.error();
    auto uid = deviceUID(hardware_, output.value());
    if (!uid)
        return uid.error();
    if (auto read = readStreamDescription(hardware_, output.value(), address::outputStreamFormat))
        format = read.value();
    else
        foundation::Debug::shared().print("❌ Could not read output device description: " + errorDescription(read.error()));

    hal::AggregateDeviceDescription description;
    description.name = "SystemTap";
    description.uid = newUUID();
    description.master = uid.value();
    description.isPrivate = true;
    description.stacked = false;
    description.tapAutoStart = false;
    description.subdevices = {{uid.value()}};
    description.taps = {{tapUUID, true}};
    const hal::OSStatus status = hardware_.createAggregateDevice(description, device);
    if (status != kAudioHardwareNoError)
        device = 0;
    if (status != kAudioHardwareNoError || device == 0)
        return AudioTapError::aggregateDeviceCreationFailed;
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
    InvalidationHandler invalidationHandler)
{
    hal::AudioObjectID device = 0;
    {
        std::lock_guard lock(mutex_);
        if (!activated_)
            return AudioTapError::tapNotActivated;
        if (invalidationHandler_)
            return AudioTapError::tapAlreadyActive;
        errorMessage_.reset();
        if (aggregateDeviceID_ == 0)
            return AudioTapError::aggregateDeviceCreationFailed;
        device = aggregateDeviceID_;
        // Taken now, so a second run() meanwhile finds the tap running.
        invalidationHandler_ = std::move(invalidationHandler);
    }
    auto proc = startIOProc(hardware_, device, queue, std::move(ioBlock));
    std::lock_guard lock(mutex_);
    if (!proc) {
        invalidationHandler_ = nullptr;
        return proc.error();
    }
    deviceProcID_ = proc.value();
    return std::nullopt;
}

std::optional<AudioTapError> SystemTap::start()
{
    hal::AudioObjectID device = 0;
    hal::AudioDeviceIOProcID proc = 0;
    {
        std::lock_guard lock(mutex_);
        if (!activated_)
            return AudioTapError::tapNotActivated;
        device = aggregateDeviceID_;
        proc = deviceProcID_;
    }
    return resumeIOProc(hardware_, device, proc);
}

std::optional<AudioTapError> SystemTap::stop()
{
    hal::AudioObjectID device = 0;
    hal::AudioDeviceIOProcID proc = 0;
    {
        std::lock_guard lock(mutex_);
        if (!activated_)
            return AudioTapError::tapNotActivated;
        device = aggregateDeviceID_;
        proc = deviceProcID_;
    }
    return pauseIOProc(hardware_, device, proc);
}

void SystemTap::invalidate()
{
    InvalidationHandler handler;
    hal::AudioObjectID device = 0;
    hal::AudioDeviceIOProcID proc = 0;
    hal::AudioObjectID tap = 0;
    {
        std::lock_guard lock(mutex_);
        if (!activated_)
            return;
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        device = std::exchange(aggregateDeviceID_, 0);
        proc = std::exchange(deviceProcID_, 0);
        tap = std::exchange(processTapID_, 0);
        activated_ = false;
    }
    if (handler)
        handler(*this);
    std::optional<std::string> failure;
    if (device != 0) {
        if (proc != 0) {
            if (auto error = stopAndDestroyIOProc(hardware_, device, proc))
                failure = "Error cleaning up aggregate device: " + errorDescription(*error);
        }
        if (hardware_.destroyAggregateDevice(device) != kAudioHardwareNoError)
            failure = "Error destroying aggregate device: " + errorDescription(AudioTapError::aggregateDeviceCreationFailed);
    }
    if (tap != 0 && hardware_.destroyProcessTap(tap) != kAudioHardwareNoError)
        failure = "Error destroying process tap: " + errorDescription(AudioTapError::processTapCreationFailed);
    if (failure) {
        std::lock_guard lock(mutex_);
        errorMessage_ = failure;
    }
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
