/*
 * Runs a private PulseAudio server for tests. It has a null sink as the default output and a mono
 * source named private_mic, remapped from the monitor of a second null sink, so sound played into
 * that feed sink reaches the capture. While the server lives, PULSE_SERVER points this process and
 * its children at its socket. `TonePlayer` plays a sine wave through pacat. freeze, thaw, kill and
 * restart mimic a stalled or crashed server.
 */
#include "support/PulseTestServer.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace murmurix::test {

// True only if pactl ends normally with exit code 0 within 10 s.
bool pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Returns pactl's trimmed standard output.
std::string pactlOutput(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

TonePlayer::TonePlayer(const std::string& sink, double frequency, double seconds, float amplitude)
{
    // 48 kHz mono, so 0.5 s gives 24000 samples of the sine at `frequency`.
    std::vector<float> samples(std::size_t(48000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 48000));
    const std::string path = dir_.file("tone.raw");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
        std::streamsize(samples.size() * sizeof(float)));
    // A player's default buffer is 2 s, which the sink renders ahead and a new record stream never
    // hears: a short one lets the tests measure the capture, not the player.
    process_.start("pacat", {"--playback", "--raw", "--device=" + QString::fromStdString(sink), "--format=float32le",
                                "--rate=48000", "--channels=1", "--latency-msec=20", QString::fromStdString(path)});
    // Waits only for pacat to start; the tone plays on until it ends or the player is destroyed.
    process_.waitForStarted();
}

TonePlayer::~TonePlayer()
{
    process_.kill();
    process_.waitForFinished();
}

PrivateSoundServer::PrivateSoundServer()
{
    const QString root = QString::fromStdString(dir_.path());
    QFile config(root + "/server.pa");
    config.open(QIODevice::WriteOnly);
    config.write(QString("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                         "load-module module-null-sink sink_name=private_sink rate=48000 channels=2\n"
                         "load-module module-null-sink sink_name=private_mic_feed rate=48000 channels=1\n"
                         "load-module module-remap-source source_name=private_mic master=private_mic_feed.monitor\n"
                         "set-default-sink private_sink\nset-default-source private_mic\n")
            .arg(root)
            .toUtf8());
    config.close();
    QDir(root).mkpath("runtime");
    QDir(root).mkpath("state");
    // Runtime and state paths under the private folder keep the server apart from the user's own.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_RUNTIME_PATH", root + "/runtime");
    environment.insert("PULSE_STATE_PATH", root + "/state");
    // The shared server holds the session bus name a server takes there.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    process_.setProcessEnvironment(environment);
    previous_ = qgetenv("PULSE_SERVER");
    // The previous value is restored by the destructor.
    qputenv("PULSE_SERVER", ("unix:" + root + "/native").toUtf8());
    launch();
}

void PrivateSoundServer::launch()
{
    // The server is given 100 tries, 50 ms apart, to answer `pactl info`.
    process_.start("pulseaudio", {"--daemonize=no", "--system=no", "--use-pid-file=no", "--exit-idle-time=-1",
                                     "--disallow-exit=yes", "-n", "-F", QString::fromStdString(dir_.path()) + "/server.pa"});
    // The server takes a moment to listen; its start is no timer of ours.
    for (int i = 0; i < 100 && !pactl({"info"}); ++i)
        QThread::msleep(50);
}

PrivateSoundServer::~PrivateSoundServer()
{
    qputenv("PULSE_SERVER", previous_);
    // A stopped server would not act on terminate, so it is resumed first.
    thaw();
    process_.terminate();
    process_.waitForFinished();
}

void PrivateSoundServer::freeze()
{
    ::kill(pid_t(process_.processId()), SIGSTOP);
}

void PrivateSoundServer::thaw()
{
    // Signals only a running server: a process that isn't running has id 0, and kill with 0 would
    // signal the whole process group.
    if (process_.state() != QProcess::NotRunning)
        ::kill(pid_t(process_.processId()), SIGCONT);
}

void PrivateSoundServer::kill()
{
    thaw();
    process_.kill();
    process_.waitForFinished();
}

void PrivateSoundServer::restart()
{
    // The new server uses the same config and socket, so PULSE_SERVER still reaches it.
    kill();
    launch();
}

} // namespace murmurix::test
