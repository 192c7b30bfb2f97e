#pragma once

#include "platform/tcc/CapturePermissions.h"
#include "platform/tcc/SystemAudioAccess.h"
#include "platform/tcc/pulse/CaptureAllowance.h"
#include "platform/tcc/pulse/PulseCaptureProbe.h"

namespace murmurix::tcc {

/// The system-audio preflight's answers.
inline constexpr int preflightGranted = 0;
inline constexpr int preflightDenied = 1;
inline constexpr int preflightNotDetermined = 2;

/// The microphone's status: not determined until the user allowed it in the app; then
/// authorised with a usable microphone, denied without one (the default source is a monitor or
/// missing), restricted while the sound server cannot be asked.
AuthorizationStatus microphoneAuthorization(bool allowed, const CaptureDevices& devices);
/// The system-audio preflight: not determined until the user allowed it in the app or while the
/// sound server cannot be asked; then granted when the default sink's monitor can be recorded,
/// else denied.
int systemAudioPreflightAnswer(bool allowed, const CaptureDevices& devices);

/// Capture permissions on a desktop sound server: the user's allowance in the app plus a usable
/// device. A request records the allowance and answers with the device check, on the caller's
/// thread before it returns; nothing is ever shown to the user here.
///
/// Thread-safe. Every read that needs the server asks it afresh through `probe`, so it blocks
/// for at most the probe's timeout; a capture not yet allowed is answered without asking.
class PulseCapturePermissions final : public CapturePermissions, public SystemAudioAccess {
public:
    /// Both must outlive this object.
    PulseCapturePermissions(CaptureAllowance& allowance, const PulseCaptureProbe& probe);

    AuthorizationStatus microphoneAuthorizationStatus() const override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    int systemAudioPreflight() const override;
    void requestSystemAudioAccess(std::function<void(bool granted)> completion) override;
    /// One probe of the server for both, and whether it answered.
    Statuses statuses() const override;

private:
    CaptureAllowance& allowance_;
    const PulseCaptureProbe& probe_;
};

} // namespace murmurix::tcc
