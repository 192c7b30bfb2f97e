/*
 * Builds and tears down a system-audio capture path on the audio hardware layer. activate() makes
 * a process tap, then an aggregate device that wraps the default output device and the tap; run()
 * attaches an IO proc whose cycles arrive on a serial queue; start() and stop() resume and pause
 * it; invalidate() undoes everything in reverse. All state sits behind one non-recursive mutex.
 * Every hardware call is made with that mutex released, so state is read or committed in short
 * locked sections before and after each call.
 */
#include "audio/SystemTap.h"

#include "foundation/Debug.h"

#include <QUuid>

#include <utility>

namespace murmurix::audio {

using hal::kAudioHardwareNoError;

namespace {

// Gives the uppercase hyphenated form without braces. The tap and the aggregate device each get a
// fresh one per activation, and the aggregate device refers to the tap by the tap's UUID.
std::string newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

} // namespace

// Only a reference is kept, so the hardware object must outlive the tap, including its destructor,
// which calls into it through invalidate().
SystemTap::SystemTap(hal::AudioHardware& hardware) : hardware_(hardware) {}

SystemTap::~SystemTap() { invalidate(); }

void SystemTap::activate()
{
    {
        std::lock_guard lock(mutex_);
        // A second activate() on an active tap does nothing and leaves any existing error message
        // as it is.
        if (io_.activated)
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
        io_.device = aggregate;
        streamDescription_ = format;
        io_.activated = true;
        return;
    }
    // Nothing is left behind: a tap kept past a failed activation would never be destroyed.
    if (aggregate != 0 && hardware_.destroyAggregateDevice(aggregate) == kAudioHardwareNoError)
        aggregate = 0;
    if (tap != 0 && hardware_.destroyProcessTap(tap) == kAudioHardwareNoError)
        tap = 0;
    std::lock_guard lock(mutex_);
    processTapID_ = tap;
    io_.device = aggregate;
    streamDescription_ = format;
    errorMessage_ = "SystemTap activation failed: " + errorDescription(*error);
}

std::optional<AudioTapError> SystemTap::createProcessTap(std::string& tapUUID, hal::AudioObjectID& tap)
{
    hal::CATapDescription description;
    description.stereo = true;
    description.excludedProcesses = {};
    description.uuid = newUUID();
    // With no excluded processes, the stereo tap covers every process. A failing status forces the
    // ID to 0, and a zero ID also counts as failure, so tap is non-zero exactly when nullopt is
    // returned.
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
    // A missing format is only logged: activation still succeeds, with streamDescription() empty.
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
    // The output device is both the clock master and the only sub-device, and the tap is attached
    // by the UUID it was created with.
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
        // Because the checks run in this order, an unactivated tap reports tapNotActivated even
        // when a handler is stored, and errorMessage_ is cleared only once the tap is activated
        // and not already running.
        if (!io_.activated)
            return AudioTapError::tapNotActivated;
        if (invalidationHandler_)
            return AudioTapError::tapAlreadyActive;
        errorMessage_.reset();
        if (io_.device == 0)
            return AudioTapError::aggregateDeviceCreationFailed;
        device = io_.device;
        // Taken now, so a second run() meanwhile finds the tap running.
        invalidationHandler_ = std::move(invalidationHandler);
    }
    auto proc = startIOProc(hardware_, device, queue, std::move(ioBlock));
    std::lock_guard lock(mutex_);
    if (!proc) {
        // Dropping the handler on failure lets a later run() try again instead of getting
        // tapAlreadyActive.
        invalidationHandler_ = nullptr;
        return proc.error();
    }
    io_.proc = proc.value();
    return std::nullopt;
}

// Both hand this object's mutex and io_ to shared helpers.
std::optional<AudioTapError> SystemTap::start() { return resumeIOProc(hardware_, mutex_, io_); }

std::optional<AudioTapError> SystemTap::stop() { return pauseIOProc(hardware_, mutex_, io_); }

void SystemTap::invalidate()
{
    InvalidationHandler handler;
    TapIO io;
    hal::AudioObjectID tap = 0;
    {
        std::lock_guard lock(mutex_);
        if (!io_.activated)
            return;
        // Everything is moved out and cleared under the lock, so the handler and the teardown
        // below run unlocked. The handler may therefore call this object's accessors, which lock
        // the non-recursive mutex.
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        tap = std::exchange(processTapID_, 0);
        io = std::exchange(io_, {});
    }
    if (handler)
        handler(*this);
    // Each later failure overwrites an earlier one, so only the last is reported; teardown carries
    // on past a failure.
    std::optional<std::string> failure;
    if (io.device != 0) {
        if (io.proc != 0) {
            if (auto error = stopAndDestroyIOProc(hardware_, io.device, io.proc))
                failure = "Error cleaning up aggregate device: " + errorDescription(*error);
        }
        if (hardware_.destroyAggregateDevice(io.device) != kAudioHardwareNoError)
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
    return io_.activated;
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
    return io_.device;
}

bool SystemTap::hasIOProc() const
{
    std::lock_guard lock(mutex_);
    return io_.proc != 0;
}

std::optional<hal::AudioStreamBasicDescription> SystemTap::streamDescription() const
{
    std::lock_guard lock(mutex_);
    return streamDescription_;
}

} // namespace murmurix::audio
