#pragma once

#include <functional>

namespace murmurix::tcc {

/// The microphone's authorisation status, with the host API's integer values.
enum class AuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
};

/// Reads and requests the capture permissions. Thread-safe; the request's answer may arrive on
/// any thread, once.
class CapturePermissions {
public:
    CapturePermissions() = default;
    CapturePermissions(const CapturePermissions&) = delete;
    CapturePermissions& operator=(const CapturePermissions&) = delete;
    virtual ~CapturePermissions() = default;

    virtual AuthorizationStatus microphoneAuthorizationStatus() const = 0;
    /// Asks the user for microphone access; `completion` receives whether it was granted.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
    /// The system-audio capture preflight: 0 granted, 1 denied, anything else not yet known.
    virtual int systemAudioPreflight() const = 0;

    struct Statuses {
        AuthorizationStatus microphone = AuthorizationStatus::notDetermined;
        int systemAudioPreflight = 0;
        /// False when the platform's sound server could not be asked: then neither capture can
        /// work, whatever the user allowed.
        bool soundServerRunning = true;
    };
    /// Both answers above from one look at the platform.
    virtual Statuses statuses() const { return {microphoneAuthorizationStatus(), systemAudioPreflight()}; }
};

} // namespace murmurix::tcc
