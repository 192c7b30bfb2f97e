#pragma once

#include "support/TempDir.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <string>

// Helpers for tests against the sound server of the test environment (tools/with-services).
namespace murmurix::test {

/// Runs pactl with `arguments`; whether it finished and exited with status 0.
bool pactl(const QStringList& arguments);

/// Runs pactl with `arguments`; its trimmed standard output (empty when it failed).
std::string pactlOutput(const QStringList& arguments);

/// Plays a mono 48 kHz sine of `amplitude` into `sink` for `seconds`, or until destroyed, with a
/// short buffer, so that what it plays reaches the sink at once.
class TonePlayer {
public:
    TonePlayer(const std::string& sink, double frequency, double seconds, float amplitude);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    TempDir dir_;
    QProcess process_;
};

/// A sound server of the test's own, which it may stop, freeze or kill without disturbing other
/// tests: the null sink "private_sink" is its default output, and "private_mic", fed through the
/// null sink "private_mic_feed", its microphone. The process's clients reach it while it exists.
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool running() { return pactl({"info"}); }
    /// SIGSTOP: it keeps its connections but answers nothing, as a hung server.
    void freeze();
    void thaw();
    void kill();
    /// Starts it again after kill(), at the same address and with the same devices.
    void restart();

private:
    void launch();

    TempDir dir_;
    QProcess process_;
    QByteArray previous_;
};

} // namespace murmurix::test
