#pragma once

#include <QSettings>

#include <memory>
#include <mutex>

namespace murmurix::tcc {

/// What the user may allow in the app.
enum class CaptureKind { microphone, systemAudio };

/// Remembers which captures the user has allowed in the app, in the app's settings. Desktop
/// sound servers ask nobody before a client records, so this is the whole of the user's consent.
/// An allowance is never taken back here: the sound settings decide whether a device is usable.
/// Thread-safe: every call takes the object's lock.
class CaptureAllowance {
public:
    /// `settings` keeps the allowances (the application's QSettings in the app).
    explicit CaptureAllowance(std::unique_ptr<QSettings> settings);
    CaptureAllowance(const CaptureAllowance&) = delete;
    CaptureAllowance& operator=(const CaptureAllowance&) = delete;

    bool isAllowed(CaptureKind kind) const;
    /// Records the allowance and writes it out; false when the settings could not be written
    /// (the allowance then holds only for this run).
    bool allow(CaptureKind kind);

private:
    mutable std::mutex mutex_;
    const std::unique_ptr<QSettings> settings_;
};

} // namespace murmurix::tcc
