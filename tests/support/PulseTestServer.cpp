#include "support/PulseTestServer.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace murmurix::test {

bool pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::string pactlOutput(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

TonePlayer::TonePlayer(const std::string& sink, double frequency, double seconds, float amplitude)
{
    std::vector<float> samples(std::size_t(48000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 48000));
    const std::string path = dir_.file("tone.raw");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
        std::streamsize(samples.size() * sizeof(float)));
    process_.start("pacat", {"--playback", "--raw", "--device=" + QString::fromStdString(sink), "--format=float32le",
                                "--rate=48000", "--channels=1", QString::fromStdString(path)});
    process_.waitForStarted();
}

TonePlayer::~TonePlayer()
{
    process_.kill();
    process_.waitForFinished();
}

} // namespace murmurix::test
