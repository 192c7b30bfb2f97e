#include "audio/AudioRecorder.h"
#include "foundation/FileStorageServiceDefault.h"
#include "platform/hal/AudioHardware.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/QtScheduler.h"
#include "platform/runtime/SystemClock.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "audio/RecorderTestSupport.h"
#include "support/PulseTestServer.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <thread>

using namespace murmurix;
using namespace murmurix::audio;
using namespace std::chrono_literals;
using murmurix::test::pactlOutput;
using murmurix::test::TonePlayer;

namespace {

using Steady = std::chrono::steady_clock;

// Runs the event loop until `done` holds or `limit` has passed; whether it held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void spinUntilTime(Steady::time_point when)
{
    spinUntil([&] { return Steady::now() >= when; }, 60s);
}

double seconds(Steady::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::int64_t decodedSamples(const std::string& path)
{
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file)
        return -1;
    std::int64_t total = 0;
    float buffer[5760];
    int count = 0;
    while ((count = op_read_float(file, buffer, 5760, nullptr)) > 0)
        total += count;
    op_free(file);
    return count < 0 ? -1 : total;
}

/// A recorder on the sound server the environment names, with a file store of its own.
struct RealRecorder {
    test::TempDir dir;
    runtime::QtScheduler scheduler;
    foundation::FileStorageServiceDefault files{dir.file("fileservice"), scheduler};
    std::unique_ptr<hal::AudioHardware> hardware = hal::makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
    tcc::FakeCapturePermissions permissions;
    AudioCaptureManager capture{*hardware, permissions, scheduler, opus::OpusFileEncoder::factory()};
    test::RecordingTrackQueue queue;
    test::RecordingCloseControl window;
    AudioRecorder recorder{capture, files, queue, 6000, environment()};

    AudioRecorder::Environment environment()
    {
        AudioRecorder::Environment env;
        env.scheduler = &scheduler;
        env.mainWindow = &window;
        env.sendEvent = [](const foundation::AnalyticsEvent&) {};
        return env;
    }
};

} // namespace

TEST(RecorderIntegrationTest, PausedRecordingIsQueuedWithTheTimeRecordedWithoutThePause)
{
    // A player another test left running would add its tone to ours.
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    TonePlayer system("ci_sink", 1000, 15, 0.4f);
    TonePlayer mic("ci_mic_feed", 440, 15, 0.4f);

    RealRecorder real;
    foundation::FileStorageServiceDefault& files = real.files;
    test::RecordingTrackQueue& queue = real.queue;
    AudioRecorder& recorder = real.recorder;

    std::optional<std::optional<CaptureError>> started;
    const Steady::time_point requested = Steady::now();
    test::collect(recorder.startRecording(), started);
    ASSERT_TRUE(spinUntil([&] { return started.has_value(); }, 30s));
    ASSERT_EQ(*started, std::nullopt);
    const Steady::time_point start = recorder.recordingStartTime().value();

    spinUntilTime(start + 2s);
    recorder.pauseRecording();
    const Steady::time_point pauseStart = Steady::now();
    spinUntilTime(pauseStart + 1s);
    recorder.resumeRecording();
    const Steady::time_point pauseEnd = Steady::now();
    spinUntilTime(start + 5s);
    // The recorder reads its clocks as it asks the capture to pause, resume or stop; the capture's
    // control queue reaches the devices a moment later.
    const Steady::time_point stop = Steady::now();
    recorder.stopRecording();
    ASSERT_TRUE(spinUntil([&] { return !queue.tracks.empty(); }, 10s));

    const double recorded = seconds(stop - start) - seconds(pauseEnd - pauseStart);
    const AudioTrack& track = queue.tracks.at(0);
    EXPECT_NEAR(track.duration, recorded, 0.1);
    const std::int64_t samples = decodedSamples(files.fullPath(track.path).value_or(""));
    EXPECT_GT(samples, 0) << "the file decodes";
    // However late the sound server delivers after the start and the resume, the file holds the
    // time recorded: from the capture's start, which lies between the request and the moment the
    // recorder hears of it (the devices are started in between).
    const double recordedSinceRequest = seconds(stop - requested) - seconds(pauseEnd - pauseStart);
    EXPECT_GE(double(samples) / 48000, recorded - 0.1);
    EXPECT_LE(double(samples) / 48000, recordedSinceRequest + 0.1);
}

// A sound server that stops answering during a recording (here SIGSTOP) delivers nothing and
// reports nothing: the recording ends once the server's deadline has passed, says why, and keeps
// a file that decodes.
TEST(RecorderIntegrationTest, FrozenSoundServerEndsTheRecordingWithinItsDeadlineAndKeepsTheFile)
{
    test::PrivateSoundServer server;
    ASSERT_TRUE(server.running());
    TonePlayer mic("private_mic_feed", 440, 15, 0.4f);

    RealRecorder real;
    foundation::FileStorageServiceDefault& files = real.files;
    test::RecordingTrackQueue& queue = real.queue;
    AudioRecorder& recorder = real.recorder;

    std::optional<std::optional<CaptureError>> started;
    test::collect(recorder.startRecording(), started);
    ASSERT_TRUE(spinUntil([&] { return started.has_value(); }, 30s));
    ASSERT_EQ(*started, std::nullopt);
    spinUntilTime(recorder.recordingStartTime().value() + 3s);

    server.freeze();
    const Steady::time_point frozen = Steady::now();
    ASSERT_TRUE(spinUntil([&] { return !recorder.isRecording(); }, 20s));
    const auto noticed = Steady::now() - frozen;
    EXPECT_LT(noticed, 4s) << "the server's deadline of 2 s, and at most one question asked later";
    EXPECT_EQ(recorder.errorMessageText().toStdString(),
        "Recording error: Audio tap was invalidated: The sound server does not respond; the recording so far was kept");
    ASSERT_TRUE(spinUntil([&] { return !queue.tracks.empty(); }, 10s)) << "kept while the server is still frozen";
    const std::int64_t samples = decodedSamples(files.fullPath(queue.tracks[0].path).value_or(""));
    EXPECT_GE(double(samples) / 48000, 3.0) << "the file decodes and holds the time recorded";
    server.thaw();
}
