// The whole capture path against the reference Opus encoder, and its CPU share on the sound
// server. Prints:
//   capture_vs_opusenc: audio seconds per CPU second of the capture (virtual devices, taps,
//                       conversion, mixer, Opus file) / those of `opusenc --raw` on the same PCM
//   capture_cpu_share:  CPU seconds / audio seconds of a 60 s capture on the PulseAudio null sinks
//   capture_cpu_share_<thread>: the same for each thread of the capture that used any, by stage:
//                       pulse-loop reads the streams, the recording queue converts, mixes and
//                       encodes, and the main thread only waits

#include "audio/AudioCaptureManager.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <numbers>

using namespace murmurix;
using namespace murmurix::audio;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kSeconds = 60;

// CPU seconds of each thread of this process so far, by thread name.
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> seconds;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15)
                stime = std::stod(field);
        }
        seconds[line.substr(open + 1, close - open - 1)] += (utime + stime) / tick;
    }
    return seconds;
}

// Seconds of audio per CPU second of the capture path on virtual devices.
double captureThroughput(const std::string& path)
{
    hal::VirtualAudioHardware hardware;
    const auto mic = hardware.addDevice({"mic", hal::interleavedFloatFormat(48000, 1), std::nullopt});
    const auto speakers = hardware.addDevice({"speakers", std::nullopt, hal::interleavedFloatFormat(48000, 2)});
    hardware.setDefaultInputDevice(mic);
    hardware.setDefaultSystemOutputDevice(speakers);
    hardware.setTone(speakers, {1000, 0.3f});
    hardware.setTone(mic, {440, 0.3f});
    tcc::FakeCapturePermissions permissions;
    runtime::VirtualScheduler scheduler;
    AudioCaptureManager manager(hardware, permissions, scheduler, opus::OpusFileEncoder::factory());
    bool started = false;
    manager.startRecording(path, [&](std::optional<CaptureError> error) { started = !error; });
    manager.waitUntilIdle();
    if (!started)
        return 0;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kSeconds * 50; ++i) {
        hardware.deliverCycles(manager.systemTap().aggregateDeviceID(), 1, 960);
        hardware.deliverCycles(manager.micTap().inputDeviceID(), 1, 960);
        if (i % 8 == 7)
            manager.waitUntilIdle(); // no faster than real devices could fill the mixer
    }
    manager.waitUntilIdle();
    const double seconds = manager.stop();
    return seconds / (cpuSeconds(RUSAGE_SELF) - before);
}

// Seconds of audio per CPU second of `opusenc --raw` on the same mixed PCM.
double opusencThroughput(const QTemporaryDir& dir)
{
    const std::string raw = dir.filePath("mix.raw").toStdString();
    {
        std::vector<std::int16_t> pcm(std::size_t(kSeconds) * 48000);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const double t = double(i) / 48000;
            const double value = 0.3 * std::sin(2 * std::numbers::pi * 1000 * t) + 0.3 * std::sin(2 * std::numbers::pi * 440 * t);
            pcm[i] = std::int16_t(std::lround(value * 32767));
        }
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess opusenc;
    opusenc.start("opusenc", {"--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "1", "--raw-bits", "16",
                                 QString::fromStdString(raw), dir.filePath("reference.opus")});
    opusenc.waitForFinished(-1);
    if (opusenc.exitCode() != 0)
        return 0;
    return kSeconds / (cpuSeconds(RUSAGE_CHILDREN) - before);
}

// CPU seconds per audio second of a real capture on the sound server's null sinks.
double cpuShareOnServer(const QTemporaryDir& dir)
{
    runtime::VirtualScheduler scheduler;
    std::unique_ptr<hal::AudioHardware> hardware = hal::makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
    tcc::FakeCapturePermissions permissions;
    AudioCaptureManager manager(*hardware, permissions, scheduler, opus::OpusFileEncoder::factory());
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    manager.audioLevelSubject.subscribe([&](const float&) {
        std::lock_guard lock(mutex);
        ++frames;
        changed.notify_all();
    });
    // The tone is made first and played by pacat itself: killing a shell pipeline would leave its
    // player running.
    const QString tone = dir.filePath("tone.raw");
    QProcess::execute("sox", {"-q", "-n", "-r", "48000", "-c", "1", "-t", "raw", "-e", "float", "-b", "32", tone, "synth", "80",
                                 "sine", "1000"});
    QProcess player;
    player.start("pacat", {"--playback", "--raw", "--device=ci_sink", "--format=float32le", "--rate=48000", "--channels=1", tone});
    bool started = false;
    manager.startRecording(dir.filePath("server.ogg").toStdString(), [&](std::optional<CaptureError> error) { started = !error; });
    manager.waitUntilIdle();
    if (!started)
        return 0;
    const double before = cpuSeconds(RUSAGE_SELF);
    const auto threadsBefore = threadCpuSeconds();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(3 * kSeconds), [&] { return frames >= kSeconds * 50; });
    }
    const double seconds = manager.stop();
    const double cpu = cpuSeconds(RUSAGE_SELF) - before;
    for (const auto& [thread, used] : threadCpuSeconds()) {
        const auto previous = threadsBefore.find(thread);
        const double share = (used - (previous == threadsBefore.end() ? 0 : previous->second)) / std::max(seconds, 1.0);
        if (share > 0)
            std::printf("capture_cpu_share_%s: %.4f\n", thread.c_str(), share);
    }
    player.kill();
    player.waitForFinished();
    return seconds > 0 ? cpu / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Each side runs three times and its best run counts, so that a busy moment of the machine
    // does not decide the ratio.
    double ours = 0;
    double reference = 0;
    for (int run = 0; run < 3; ++run) {
        ours = std::max(ours, captureThroughput(dir.filePath("capture.ogg").toStdString()));
        reference = std::max(reference, opusencThroughput(dir));
    }
    std::printf("capture_vs_opusenc: %.3f\n", reference > 0 ? ours / reference : 0.0);
    std::printf("capture_cpu_share: %.4f\n", cpuShareOnServer(dir));
    return 0;
}
