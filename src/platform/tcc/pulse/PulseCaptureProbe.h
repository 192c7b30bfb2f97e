#pragma once

#include "platform/runtime/Clock.h"

#include <chrono>
#include <string>

namespace murmurix::tcc {

/// What the sound server offers for recording right now.
struct CaptureDevices {
    /// The server answered every question within the time allowed.
    bool serverReachable = false;
    /// The default source exists and is no monitor: a microphone.
    bool microphoneUsable = false;
    /// The default sink exists and its monitor source can be recorded.
    bool systemAudioUsable = false;

    friend bool operator==(const CaptureDevices&, const CaptureDevices&) = default;
};

/// Asks the sound server (PulseAudio, or PipeWire through pipewire-pulse) over a short-lived
/// connection of its own which capture devices are there.
///
/// probe() blocks the calling thread (any thread) for at most `timeout`, read on `clock`: a
/// server that is absent, refuses us, or stops answering gives serverReachable false, never a
/// hang. It never starts a server.
class PulseCaptureProbe {
public:
    /// `server` is a server address as libpulse takes it ("unix:/path"); empty for the
    /// environment's default.
    PulseCaptureProbe(const runtime::Clock& clock, std::chrono::milliseconds timeout = defaultTimeout, std::string server = {});

    /// Long enough for a busy server, short enough that a hung one does not freeze the caller
    /// for long (a status read on the main thread waits this at worst).
    static constexpr std::chrono::milliseconds defaultTimeout{1000};

    CaptureDevices probe() const;

private:
    const runtime::Clock& clock_;
    const std::chrono::milliseconds timeout_;
    const std::string server_;
};

} // namespace murmurix::tcc
