#pragma once

#include "support/TempDir.h"

#include <QProcess>
#include <QStringList>

#include <string>

// Helpers for tests against the sound server of the test environment (tools/with-services).
namespace murmurix::test {

/// Runs pactl with `arguments`; whether it finished and exited with status 0.
bool pactl(const QStringList& arguments);

/// Runs pactl with `arguments`; its trimmed standard output (empty when it failed).
std::string pactlOutput(const QStringList& arguments);

/// Plays a mono 48 kHz sine of `amplitude` into `sink` for `seconds`, or until destroyed.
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

} // namespace murmurix::test
