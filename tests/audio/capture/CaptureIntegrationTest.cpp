/*
 * Records with the audio capture manager against a real sound server, driven through pactl, while
 * tone players put a 1000 Hz tone on ci_sink as system audio and a 440 Hz tone on ci_mic_feed as
 * the microphone. Each test decodes the Ogg Opus file and measures tone strength. The Capture
 * fixture wires system hardware, fake permissions and an Opus encoder factory to the manager on a
 * virtual scheduler. It counts level notifications as frames and collects error descriptions under
 * a mutex, so tests can block in waitFor until a count or an error appears. The cases cover file
 * format and duration, pause and resume, removed or switched devices, stopped or frozen servers,
 * and a recording process killed mid-way.
 */
#include "audio/AudioCaptureManager.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "support/OpusSamples.h"
#include "support/PulseTestServer.h"
#include "support/ToneLevel.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <condition_variable>
#include <cstdio>
#include <thread>
#include <utility>

using namespace murmurix;
using namespace murmurix::audio;
using namespace std::chrono_literals;
using murmurix::test::decodeOpus;
using murmurix::test::pactl;
using murmurix::test::pactlOutput;
using murmurix::test::strongestTone;
using murmurix::test::TonePlayer;
using murmurix::test::toneProfile;

namespace {

// A capture on the real sound server, counting the frames it makes and keeping its errors.
struct Capture {
    Capture()
    {
        // Both handlers change frames or errors only while holding the mutex and then notify, so a
        // waitFor whose predicate reads them under the same mutex wakes on every change.
        levelToken = manager.audioLevelSubject.subscribe([this](const float&) {
            std::lock_guard lock(mutex);
            ++frames;
            changed.notify_all();
        });
        errorToken = manager.errorSubject.subscribe([this](const CaptureError& error) {
            std::lock_guard lock(mutex);
            errors.push_back(describe(error));
            changed.notify_all();
        });
    }
    ~Capture()
    {
        // Stops the manager before dropping the two subscriptions whose lambdas capture this.
        manager.stop();
        manager.audioLevelSubject.unsubscribe(levelToken);
        manager.errorSubject.unsubscribe(errorToken);
    }
    std::optional<CaptureError> start(const std::string& path)
    {
        std::optional<CaptureError> result;
        // The completion handler writes result by reference; it is read only after waitUntilIdle
        // returns. A nullopt is what the tests treat as a successful start.
        manager.startRecording(path, [&](std::optional<CaptureError> error) { result = std::move(error); });
        manager.waitUntilIdle();
        return result;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds deadline)
    {
        std::unique_lock lock(mutex);
        // The predicate runs under mutex, so conditions may read frames and errors directly; the
        // result is false if the deadline passes with the condition still false.
        return changed.wait_for(lock, deadline, condition);
    }

    runtime::VirtualScheduler scheduler;
    std::unique_ptr<hal::AudioHardware> hardware = hal::makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
    tcc::FakeCapturePermissions permissions;
    // Declared after the scheduler, hardware and permissions it refers to, because members are
    // built in declaration order.
    AudioCaptureManager manager{*hardware, permissions, scheduler, opus::OpusFileEncoder::factory()};
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    std::vector<std::string> errors;
    Subject<float>::Token levelToken = 0;
    Subject<CaptureError>::Token errorToken = 0;
};

// Another output on the shared server for the length of a test, as headphones are; the server's
// default output is the usual one again afterwards.
class ExtraOutput {
public:
    // Loads a two-channel null sink at the given rate and keeps the module index that pactl
    // prints; an empty string means loading failed, which loaded() reports.
    ExtraOutput(const std::string& name, int rate)
        : module_(pactlOutput({"load-module", "module-null-sink", QString::fromStdString("sink_name=" + name),
              QString("rate=%1").arg(rate), "channels=2"}))
    {
    }
    ~ExtraOutput()
    {
        // ci_sink becomes the default again first. The module is then unloaded unless remove()
        // already did so, since remove() leaves module_ empty.
        pactl({"set-default-sink", "ci_sink"});
        if (!module_.empty())
            pactl({"unload-module", QString::fromStdString(module_)});
    }
    bool loaded() const { return !module_.empty(); }
    /// Unloads it now, as an unplugged device goes.
    bool remove() { return pactl({"unload-module", QString::fromStdString(std::exchange(module_, {}))}); }

private:
    std::string module_;
};

// The system tone must still be in the file's last second.
void expectToneInLastSecond(const std::string& path)
{
    const auto samples = decodeOpus(path);
    ASSERT_GE(samples.size(), 48000u);
    // At 48000 mono samples a second, the last 48000 samples are the file's final second.
    const std::vector<float> lastSecond(samples.end() - 48000, samples.end());
    EXPECT_GT(strongestTone(lastSecond, 1, 1000), 0.2) << "system audio, per 0.1 s:" << toneProfile(samples, 1000);
}

} // namespace

TEST(CaptureIntegrationTest, BothTonesReachAMonoOpusFileOfTheReturnedDuration)
{
    test::TempDir dir;
    const std::string path = dir.file("both.ogg");
    // A player another test left running would add its tone to ours.
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    TonePlayer system("ci_sink", 1000, 15, 0.4f);
    TonePlayer mic("ci_mic_feed", 440, 15, 0.4f);
    Capture capture;
    ASSERT_EQ(capture.start(path), std::nullopt);
    // Each level frame counts for 0.02 s, so 250 frames mean the returned duration must reach
    // about 5 s.
    ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 250; }, 60s)) << "5 s of frames";
    const double duration = capture.manager.stop();
    EXPECT_GE(duration, 4.99); // 250 additions of 0.02

    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    ASSERT_TRUE(file) << error;
    // The file must be mono with a declared input rate of 48000 Hz, and the length read back from
    // it must match stop's duration within one 0.02 s frame.
    EXPECT_EQ(op_channel_count(file, -1), 1);
    EXPECT_EQ(op_head(file, -1)->input_sample_rate, 48000u);
    op_free(file);
    EXPECT_NEAR(opus::opusDuration(path).value_or(0), duration, 0.02);
    const auto samples = decodeOpus(path);
    // The mixed mono file must carry both tones: 1000 Hz from system audio and 440 Hz from the
    // microphone feed.
    EXPECT_GT(strongestTone(samples, 1, 1000), 0.2) << "system audio, per 0.1 s:" << toneProfile(samples, 1000);
    EXPECT_GT(strongestTone(samples, 1, 440), 0.2) << "microphone, per 0.1 s:" << toneProfile(samples, 440);
}

TEST(CaptureIntegrationTest, FileHoldsTheRecordedTimeFromTheStartAndAfterEveryResume)
{
    // A new record stream hears nothing its sink rendered before it existed, so the first audio
    // may come late; the file must still span the time recorded, pauses excluded.
    using Steady = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> spans; ///< recorded, paused, recorded, ...
        bool tonesAtTheEnd; ///< the last stretch outlasts the server's delay
    };
    const Case cases[] = {
        {"start and stop", {3000ms}, true},
        {"paused twice", {1500ms, 1000ms, 1000ms, 700ms, 1500ms}, false},
    };
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    TonePlayer system("ci_sink", 1000, 30, 0.4f);
    TonePlayer mic("ci_mic_feed", 440, 30, 0.4f);
    test::TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = dir.file(std::string(test.name) + ".ogg");
        Capture capture;
        ASSERT_EQ(capture.start(path), std::nullopt);
        Steady::duration recorded {};
        Steady::time_point from = Steady::now();
        // Even spans record and odd spans pause. After each even span its time is added to
        // recorded, and the capture pauses unless that span was the last; after each odd span it
        // resumes. For 1500, 1000, 1000, 700, 1500 ms that is 1.5 + 1.0 + 1.5 = 4 s recorded
        // around two pauses.
        for (std::size_t i = 0; i < test.spans.size(); ++i) {
            std::this_thread::sleep_until(from + test.spans[i]);
            const bool pausing = i % 2 == 0 && i + 1 < test.spans.size();
            if (i % 2 == 0)
                recorded += Steady::now() - from;
            if (pausing)
                capture.manager.pause();
            else if (i % 2 == 1)
                capture.manager.resume();
            from = Steady::now();
        }
        const double duration = capture.manager.stop();
        const double seconds = std::chrono::duration<double>(recorded).count();
        const double held = opus::opusDuration(path).value_or(0);
        // The file may differ from the measured recording time by up to 0.15 s, but must match
        // stop's duration within one frame.
        EXPECT_NEAR(held, seconds, 0.15) << "recorded " << seconds << " s";
        EXPECT_NEAR(held, duration, 0.02);
        if (!test.tonesAtTheEnd)
            continue;
        // The audio that came is where it belongs: at the end, not pushed past it.
        const auto samples = decodeOpus(path);
        // 24000 samples are the file's last half second.
        ASSERT_GE(samples.size(), 24000u);
        const std::vector<float> end(samples.end() - 24000, samples.end());
        EXPECT_GT(strongestTone(end, 1, 1000), 0.2) << "system audio, per 0.1 s:" << toneProfile(samples, 1000);
        EXPECT_GT(strongestTone(end, 1, 440), 0.2) << "microphone, per 0.1 s:" << toneProfile(samples, 440);
    }
}

TEST(CaptureIntegrationTest, PlayingToneGoesOnRightAfterAResumeAndAStopWhilePausedLeavesNoStream)
{
    // A record stream made afresh on resume would miss what the sink rendered before it existed,
    // leaving silence where the tone played.
    using Steady = std::chrono::steady_clock;
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    // The record streams that existed before this capture are kept, so the check at the end
    // compares against them and not against an empty list.
    const std::string othersStreams = pactlOutput({"list", "short", "source-outputs"});
    TonePlayer system("ci_sink", 1000, 30, 0.4f);
    test::TempDir dir;
    const std::string path = dir.file("resumed.ogg");
    double resumedAt = 0; // in the file
    {
        Capture capture;
        ASSERT_EQ(capture.start(path), std::nullopt);
        const auto began = Steady::now();
        ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 100; }, 60s));
        capture.manager.pause();
        // The time from the start to the first pause is where the resumed audio begins in the
        // file, since the paused stretch is not written.
        resumedAt = std::chrono::duration<double>(Steady::now() - began).count();
        std::this_thread::sleep_for(1500ms);
        capture.manager.resume();
        std::this_thread::sleep_for(2500ms);
        // Pausing again before stop makes the stop happen while paused, the case the stream check
        // below is about.
        capture.manager.pause();
        std::this_thread::sleep_for(500ms);
        capture.manager.stop();
    }
    // Polls pactl until the list of record streams is back to what it was before the capture.
    EXPECT_TRUE(test::waitFor([&] { return pactlOutput({"list", "short", "source-outputs"}) == othersStreams; }, 5000))
        << "a stop while paused ends the streams";
    const auto samples = decodeOpus(path);
    // Checks half a second, 24000 samples, starting 0.15 s past the resume point; with resumedAt
    // at 2.0 s, from is 2.15 × 48000 = 103200.
    const auto from = std::size_t((resumedAt + 0.15) * 48000);
    ASSERT_GE(samples.size(), from + 24000);
    EXPECT_GT(test::toneLevel(samples.data() + from, 24000, 1, 1000), 0.3)
        << "half a second after the resume at " << resumedAt << " s, per 0.1 s:" << toneProfile(samples, 1000);
}

TEST(CaptureIntegrationTest, UnloadedMicrophoneReportsAnErrorAndLeavesAValidFile)
{
    // A remapped source over the microphone feed's monitor serves as a microphone that can be
    // removed. It is made the default, so unloading it takes the capture's microphone away.
    const std::string module = pactlOutput(
        {"load-module", "module-remap-source", "source_name=capture_test_mic", "master=ci_mic_feed.monitor"});
    ASSERT_FALSE(module.empty());
    pactl({"set-default-source", "capture_test_mic"});
    test::TempDir dir;
    const std::string path = dir.file("unplugged.ogg");
    TonePlayer system("ci_sink", 1000, 15, 0.4f);
    TonePlayer mic("ci_mic_feed", 440, 15, 0.4f);
    {
        Capture capture;
        const auto started = capture.start(path);
        ASSERT_EQ(started, std::nullopt);
        ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 50; }, 60s));
        // Removes the microphone mid-recording; the wait below needs this exact invalidation text
        // among the errors.
        pactl({"unload-module", QString::fromStdString(module)});
        EXPECT_TRUE(capture.waitFor(
            [&] {
                return std::find(capture.errors.begin(), capture.errors.end(),
                           "Audio tap was invalidated: Microphone is no longer available")
                    != capture.errors.end();
            },
            20s));
        const double duration = capture.manager.stop();
        // After the error, the file is still Opus, and its length matches the duration that stop
        // returns.
        EXPECT_TRUE(opus::isOpusFile(path));
        EXPECT_NEAR(opus::opusDuration(path).value_or(0), duration, 0.02);
    }
    // Puts the usual default microphone back for the tests that follow.
    pactl({"set-default-source", "ci_mic"});
}

TEST(CaptureIntegrationTest, SystemAudioFollowsTheDefaultOutputWhenItChanges)
{
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    // Another output, as when headphones are plugged in; at another rate, as such devices often are.
    ExtraOutput headphones("capture_test_headphones", 44100);
    ASSERT_TRUE(headphones.loaded());
    test::TempDir dir;
    const std::string path = dir.file("switched.ogg");
    {
        TonePlayer system("ci_sink", 1000, 20, 0.4f);
        Capture capture;
        ASSERT_EQ(capture.start(path), std::nullopt);
        ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 100; }, 60s));
        // The default output changes and the playing application moves to it.
        const std::string input = pactlOutput({"list", "short", "sink-inputs"});
        ASSERT_FALSE(input.empty());
        ASSERT_TRUE(pactl({"set-default-sink", "capture_test_headphones"}));
        ASSERT_TRUE(pactl({"move-sink-input", QString::fromStdString(input.substr(0, input.find_first_of(" \t"))),
            "capture_test_headphones"}));
        int switchedAt = 0;
        // The predicate is true at once; the call only reads frames under the mutex into
        // switchedAt, so the next wait counts 150 frames from the switch.
        capture.waitFor([&] { return (switchedAt = capture.frames) >= 0; }, 1s);
        ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= switchedAt + 150; }, 60s)) << "3 s more";
        {
            std::lock_guard lock(capture.mutex);
            EXPECT_EQ(capture.errors, std::vector<std::string>{}) << "a change of output is no fault";
        }
        capture.manager.stop();
    }
    // The tone now plays on the headphones, so finding it in the last second shows that the
    // capture followed the new default output.
    expectToneInLastSecond(path);
}

TEST(CaptureIntegrationTest, SystemAudioFollowsTheNewDefaultOutputWhenItsOutputIsRemoved)
{
    ASSERT_EQ(pactlOutput({"list", "short", "sink-inputs"}), "");
    // Runs once while recording and once while paused; in the paused pass the capture resumes half
    // a second after the output is removed.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "removed while paused" : "removed while recording");
        // Headphones in use, then unplugged: their output goes and the server picks another default.
        ExtraOutput headphones("capture_test_unplugged", 48000);
        ASSERT_TRUE(headphones.loaded());
        ASSERT_TRUE(pactl({"set-default-sink", "capture_test_unplugged"}));
        test::TempDir dir;
        const std::string path = dir.file("unplugged.ogg");
        {
            TonePlayer system("ci_sink", 1000, 20, 0.4f);
            Capture capture;
            ASSERT_EQ(capture.start(path), std::nullopt);
            ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 100; }, 60s));
            if (paused)
                capture.manager.pause();
            ASSERT_TRUE(headphones.remove());
            // Once the headphones' sink is unloaded, the server falls back to ci_sink, where the
            // tone still plays.
            ASSERT_EQ(pactlOutput({"get-default-sink"}), "ci_sink");
            if (paused) {
                std::this_thread::sleep_for(500ms);
                capture.manager.resume();
            }
            int removedAt = 0;
            // As above, this reads frames under the mutex so the next wait counts from the
            // removal.
            capture.waitFor([&] { return (removedAt = capture.frames) >= 0; }, 1s);
            ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= removedAt + 150; }, 60s)) << "3 s more";
            {
                std::lock_guard lock(capture.mutex);
                EXPECT_EQ(capture.errors, std::vector<std::string>{}) << "another output is there to follow";
            }
            capture.manager.stop();
        }
        expectToneInLastSecond(path);
    }
}

TEST(CaptureIntegrationTest, StartAgainstAStoppedServerFailsWithinItsDeadlineAndTheNextStartWorks)
{
    for (const bool connectedBefore : {true, false}) {
        SCOPED_TRACE(connectedBefore ? "connection made before the server stopped" : "first contact with a stopped server");
        test::PrivateSoundServer server;
        ASSERT_TRUE(server.running());
        test::TempDir dir;
        Capture capture;
        if (connectedBefore) {
            // In the first pass, a start and stop run before the freeze, so the manager already
            // holds a connection to the server.
            ASSERT_EQ(capture.start(dir.file("before.ogg")), std::nullopt);
            capture.manager.stop();
        }
        // freeze leaves the server running but not answering; the start must then fail with the
        // no-response error.
        server.freeze();
        const auto began = std::chrono::steady_clock::now();
        const auto error = capture.start(dir.file("stopped.ogg"));
        const auto took = std::chrono::steady_clock::now() - began;
        // Thawed before the checks, so the later start in this pass finds the server answering.
        server.thaw();
        ASSERT_TRUE(error);
        EXPECT_EQ(describe(*error), "Failed to activate audio tap: The sound server does not respond");
        EXPECT_LT(took, 3s) << "both taps wait for the server at once, each wait with its own deadline";
        EXPECT_FALSE(capture.manager.isActive());
        // A failed start must leave the manager able to start again on the same Capture.
        ASSERT_EQ(capture.start(dir.file("after.ogg")), std::nullopt) << "the next start works";
        EXPECT_TRUE(capture.waitFor([&] { return capture.frames >= 25; }, 30s));
        capture.manager.stop();
    }
}

TEST(CaptureIntegrationTest, StartWithNoSoundServerSaysSoAndLeavesNoFile)
{
    test::PrivateSoundServer server; // the address the capture will find nothing at
    // Killing the private server leaves nothing at its address, so the start finds no server at
    // all.
    server.kill();
    test::TempDir dir;
    Capture capture;
    const std::string path = dir.file("nothing.ogg");
    const auto error = capture.start(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), "Failed to activate audio tap: The sound server is not running");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path))) << "the file the start began is gone";
    EXPECT_FALSE(capture.manager.isActive());
}

// A server that failed an earlier start and came back is no cause of what ends a later recording.
TEST(CaptureIntegrationTest, MicrophoneRemovedAfterTheServerFailedAnEarlierStartIsNamed)
{
    // Each case pairs a way to break the server with the way to mend it, both called through
    // member-function pointers, and gives the error text the failed start must report.
    const struct {
        const char* name;
        void (test::PrivateSoundServer::*interrupt)();
        void (test::PrivateSoundServer::*mend)();
        std::string failure;
    } cases[] = {
        {"server stopped", &test::PrivateSoundServer::kill, &test::PrivateSoundServer::restart,
         "Failed to activate audio tap: The sound server is not running"},
        {"server not answering", &test::PrivateSoundServer::freeze, &test::PrivateSoundServer::thaw,
         "Failed to activate audio tap: The sound server does not respond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSoundServer server;
        ASSERT_TRUE(server.running());
        test::TempDir dir;
        Capture capture;
        (server.*c.interrupt)();
        const auto failed = capture.start(dir.file("failed.ogg"));
        ASSERT_TRUE(failed);
        EXPECT_EQ(describe(*failed), c.failure);
        (server.*c.mend)();
        ASSERT_TRUE(server.running());

        // The second start on the same Capture must succeed once the server is back.
        ASSERT_EQ(capture.start(dir.file("recorded.ogg")), std::nullopt);
        ASSERT_TRUE(capture.waitFor([&] { return capture.frames >= 50; }, 30s)) << "1 s recorded";
        // The first error reported must name the lost microphone and not the earlier server
        // failure.
        ASSERT_TRUE(pactl({"unload-module", "module-remap-source"})) << "the microphone goes";
        ASSERT_TRUE(capture.waitFor([&] { return !capture.errors.empty(); }, 20s));
        // The lock is held while errors is read, because the error handler may still append to it.
        std::lock_guard lock(capture.mutex);
        EXPECT_EQ(capture.errors[0], "Audio tap was invalidated: Microphone is no longer available");
    }
}

// Run as a child by the test below: records until killed, printing the frames made.
TEST(CaptureIntegrationTest, ChildRecordsUntilKilled)
{
    // The parent test sets this variable; without it the test skips, so a normal run does nothing
    // here.
    const QString path = QProcessEnvironment::systemEnvironment().value("MURMURIX_CAPTURE_CHILD_PATH");
    if (path.isEmpty())
        GTEST_SKIP() << "only as the child of KilledRecordingKeepsAllButTheLastQuarterSecond";
    Capture capture;
    // A second subscription prints one line per frame and flushes it, so the parent can count
    // frames through the pipe as they happen.
    capture.manager.audioLevelSubject.subscribe([](const float&) {
        std::printf("frame\n");
        std::fflush(stdout);
    });
    ASSERT_EQ(capture.start(path.toStdString()), std::nullopt);
    // The condition never holds, so this is a 120 s wait that the parent's kill cuts short.
    capture.waitFor([] { return false; }, 120s);
}

TEST(CaptureIntegrationTest, KilledRecordingKeepsAllButTheLastQuarterSecond)
{
    test::TempDir dir;
    TonePlayer system("ci_sink", 1000, 30, 0.4f);
    for (int seconds : {3, 5}) {
        const std::string path = dir.file("killed" + std::to_string(seconds) + ".ogg");
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MURMURIX_CAPTURE_CHILD_PATH", QString::fromStdString(path));
        child.setProcessEnvironment(environment);
        // Runs this same test binary as the child, filtered to the child test, which records to
        // path.
        child.start(QCoreApplication::applicationFilePath(),
            {"--gtest_filter=CaptureIntegrationTest.ChildRecordsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        // A level goes out just before its frame is written: kill once the level of the frame
        // after the last whole second has been seen.
        const int wanted = seconds * 50 + 1;
        int frames = 0;
        // For 3 s, wanted is 3 × 50 + 1 = 151. Lines are read until that many frames are seen, the
        // child exits, or 30 s pass with no output.
        while (frames < wanted && child.state() == QProcess::Running) {
            if (!child.canReadLine() && !child.waitForReadyRead(30000))
                break;
            while (child.canReadLine())
                frames += child.readLine().startsWith("frame") ? 1 : 0;
        }
        ASSERT_GE(frames, wanted) << seconds;
        // SIGKILL gives the child no chance to close the file, so what remains is whatever it had
        // already written.
        child.kill(); // SIGKILL
        child.waitForFinished();
        const double kept = opus::opusDuration(path).value_or(0);
        std::printf("killed after %d s of audio: %.3f s kept\n", seconds, kept);
        // A killed 3 s recording must keep at least 2.75 s, and a 5 s one at least 4.75 s.
        EXPECT_GE(kept, seconds - 0.25) << seconds;
    }
}
