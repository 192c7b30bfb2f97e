/*
 * Implements MicTap's lifecycle. activate checks the microphone permission and then readDevice
 * looks up the default input device and its input format. run installs and starts the IO block,
 * start and stop pause it through resumeIOProc and pauseIOProc, and invalidate tears it down. io_,
 * streamDescription_, errorMessage_ and invalidationHandler_ are guarded by mutex_. Each method
 * copies what it needs under the lock and calls the hardware, the permission layer or a callback
 * only after releasing it. A non-empty invalidationHandler_ also marks the tap as running for
 * run().
 */
#include "audio/MicTap.h"

#include <utility>

namespace murmurix::audio {

MicTap::MicTap(hal::AudioHardware& hardware, tcc::CapturePermissions& permissions)
    : hardware_(hardware), permissions_(permissions)
{
}

// invalidate returns at once for a tap that never activated, so destroying a new tap touches no
// hardware.
MicTap::~MicTap() { invalidate(); }

void MicTap::activate(std::function<void()> done)
{
    bool alreadyActivated = false;
    {
        std::lock_guard lock(mutex_);
        // The old error message is cleared only when a fresh activation starts; an already
        // activated tap keeps whatever message it has.
        alreadyActivated = io_.activated;
        if (!alreadyActivated)
            errorMessage_.reset();
    }
    // Completions run with no lock held: they may call back into the tap.
    if (alreadyActivated) {
        done();
        return;
    }
    // On a refusal the tap stays unactivated and `done` still runs, so callers always get their
    // completion.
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
    // Denied, restricted and any other status reach the default case and become deviceNotFound,
    // the same error as a refused request.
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
    // The server is asked with no lock held: a slow answer never holds up a reader of the state.
    std::optional<AudioTapError> error;
    hal::AudioObjectID device = 0;
    std::optional<hal::AudioStreamBasicDescription> format;
    if (auto found = readObjectID(hardware_, hal::kAudioObjectSystemObject, address::defaultInputDevice); !found) {
        error = found.error();
    } else if ((device = found.value()) == 0) {
        error = AudioTapError::deviceNotFound;
    } else if (auto read = readStreamDescription(hardware_, device, address::inputStreamFormat); !read) {
        error = read.error();
    } else {
        format = read.value();
    }
    {
        std::lock_guard lock(mutex_);
        // The device is stored even when the format read then failed, so inputDeviceID() can be
        // non-zero while activated() is false.
        io_.device = device;
        if (error) {
            errorMessage_ = "MicTap activation failed: " + errorDescription(*error);
        } else {
            // The stream description is replaced only on success; a failure leaves any earlier
            // value.
            streamDescription_ = format;
            io_.activated = true;
        }
    }
    done();
}

std::optional<AudioTapError> MicTap::run(runtime::SerialQueue& queue, hal::AudioDeviceIOBlock ioBlock,
    InvalidationHandler invalidationHandler)
{
    hal::AudioObjectID device = 0;
    {
        std::lock_guard lock(mutex_);
        // The checks run in this order, so the error message is cleared only once the tap has
        // passed the first three checks.
        if (!io_.activated)
            return AudioTapError::tapNotActivated;
        if (invalidationHandler_)
            return AudioTapError::tapAlreadyActive;
        if (!streamDescription_)
            return AudioTapError::streamDescriptionUnavailable;
        errorMessage_.reset();
        if (io_.device == 0)
            return AudioTapError::deviceNotFound;
        device = io_.device;
        // Taken now, so a second run() meanwhile finds the tap running.
        invalidationHandler_ = std::move(invalidationHandler);
    }
    auto proc = startIOProc(hardware_, device, queue, std::move(ioBlock));
    // The lock is taken again for the result. On failure the handler is dropped, so the tap no
    // longer counts as running and run() may be retried.
    std::lock_guard lock(mutex_);
    if (!proc) {
        invalidationHandler_ = nullptr;
        return proc.error();
    }
    // Until this store, start() and stop() see proc 0 and answer tapNotActivated.
    io_.proc = proc.value();
    return std::nullopt;
}

std::optional<AudioTapError> MicTap::start() { return resumeIOProc(hardware_, mutex_, io_); }

std::optional<AudioTapError> MicTap::stop() { return pauseIOProc(hardware_, mutex_, io_); }

void MicTap::invalidate()
{
    InvalidationHandler handler;
    TapIO io;
    {
        std::lock_guard lock(mutex_);
        if (!io_.activated)
            return;
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        // io_ goes back to its defaults, so activated() turns false and a second invalidate
        // returns early; streamDescription_ is kept.
        io = std::exchange(io_, {});
    }
    // The handler runs outside the lock and before the IO block is destroyed.
    if (handler)
        handler(*this);
    // When run() never succeeded the proc is 0 and there is nothing to stop or destroy.
    if (io.device != 0 && io.proc != 0) {
        if (auto error = stopAndDestroyIOProc(hardware_, io.device, io.proc)) {
            std::lock_guard lock(mutex_);
            errorMessage_ = "Error cleaning up input device: " + errorDescription(*error);
        }
    }
}

bool MicTap::activated() const
{
    std::lock_guard lock(mutex_);
    return io_.activated;
}

std::optional<std::string> MicTap::errorMessage() const
{
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

hal::AudioObjectID MicTap::inputDeviceID() const
{
    std::lock_guard lock(mutex_);
    return io_.device;
}

bool MicTap::hasIOProc() const
{
    std::lock_guard lock(mutex_);
    return io_.proc != 0;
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
