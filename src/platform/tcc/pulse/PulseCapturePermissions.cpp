/*
 * Combines the allowance stored in the app with a live probe of the sound server. The free
 * functions turn an allowance and a probe result into the two status codes. The members check the
 * allowance first and probe only when it is set. A request records the allowance, then rereads the
 * status and calls its completion on the caller's thread.
 */
#include "platform/tcc/pulse/PulseCapturePermissions.h"

namespace murmurix::tcc {

AuthorizationStatus microphoneAuthorization(bool allowed, const CaptureDevices& devices)
{
    if (!allowed)
        return AuthorizationStatus::notDetermined;
    // Reachability is checked before usability, so an allowed microphone with no server answering
    // is restricted, never denied.
    if (!devices.serverReachable)
        return AuthorizationStatus::restricted;
    return devices.microphoneUsable ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

int systemAudioPreflightAnswer(bool allowed, const CaptureDevices& devices)
{
    // Unlike the microphone, an unreachable server gives not determined here rather than a code of
    // its own.
    if (!allowed || !devices.serverReachable)
        return preflightNotDetermined;
    return devices.systemAudioUsable ? preflightGranted : preflightDenied;
}

PulseCapturePermissions::PulseCapturePermissions(CaptureAllowance& allowance, const PulseCaptureProbe& probe)
    : allowance_(allowance), probe_(probe)
{
}

AuthorizationStatus PulseCapturePermissions::microphoneAuthorizationStatus() const
{
    if (!allowance_.isAllowed(CaptureKind::microphone))
        return AuthorizationStatus::notDetermined;
    // Example: allowed, server reachable, default source is a monitor: the probe reports the
    // microphone as unusable, which gives denied.
    return microphoneAuthorization(true, probe_.probe());
}

void PulseCapturePermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion)
{
    allowance_.allow(CaptureKind::microphone);
    // The answer comes from a fresh probe, so allowing with no usable microphone still passes
    // false to the completion.
    const bool granted = microphoneAuthorizationStatus() == AuthorizationStatus::authorized;
    if (completion)
        completion(granted);
}

int PulseCapturePermissions::systemAudioPreflight() const
{
    if (!allowance_.isAllowed(CaptureKind::systemAudio))
        return preflightNotDetermined;
    return systemAudioPreflightAnswer(true, probe_.probe());
}

void PulseCapturePermissions::requestSystemAudioAccess(std::function<void(bool granted)> completion)
{
    allowance_.allow(CaptureKind::systemAudio);
    // Granted only when this probe found the default sink's monitor source.
    const bool granted = systemAudioPreflight() == preflightGranted;
    if (completion)
        completion(granted);
}

CapturePermissions::Statuses PulseCapturePermissions::statuses() const
{
    const bool micAllowed = allowance_.isAllowed(CaptureKind::microphone);
    const bool systemAllowed = allowance_.isAllowed(CaptureKind::systemAudio);
    // Asked also before anything is allowed: with no server, allowing is of no use.
    const CaptureDevices devices = probe_.probe();
    // The probe's reachability becomes soundServerRunning, which lets callers tell a missing
    // server apart from a refusal.
    return {microphoneAuthorization(micAllowed, devices), systemAudioPreflightAnswer(systemAllowed, devices),
        devices.serverReachable};
}

} // namespace murmurix::tcc
