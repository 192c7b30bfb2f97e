/*
 * Exercises AudioRecorder end to end on the RecorderRig test rig. A virtual scheduler drives time,
 * virtual audio hardware and permission objects feed the capture, and a fake window, queue and
 * event list record what the recorder does. Each test creates the recorder, starts it, advances
 * virtual time with run, then acts (pause, resume, stop, discard, quit). It checks the queued
 * AudioTrack, the Opus file on disk, the analytics events, the error message and the window's
 * close button. Cases that need a clean state build their own RecorderRig inside the loop.
 * Together they pin down when a recording is kept, how pauses are left out of its duration, how
 * failures are reported and how a left-over in-progress file is restored at creation.
 */
#include "audio/AudioRecorder.h"
#include "foundation/Debug.h"

#include "audio/RecorderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

using namespace murmurix;
using namespace murmurix::audio;
using namespace std::chrono_literals;
using Case = foundation::AnalyticsEvent::Case;

namespace {

// Fixture that is itself a RecorderRig, so tests use its members directly; the helpers below read
// the rig's recordings folder, Opus files and recorded events.
class AudioRecorderTest : public testing::Test, protected test::RecorderRig {
protected:
    // Names of every entry in the recordings folder, sorted so that comparisons do not depend on
    // directory order.
    std::vector<std::string> filesInStore() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(files.documentsDirectoryPath()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Yields -1 when the file's duration cannot be read, a value that no near-check around a
    // positive length accepts.
    double opusSeconds(const AudioTrack& track) const { return opus::opusDuration(fullPath(track.path)).value_or(-1); }

    // Only the kinds of the recorded analytics events, in the order they were sent.
    std::vector<Case> eventCases() const
    {
        std::vector<Case> cases;
        for (const auto& event : events)
            cases.push_back(event.eventCase());
        return cases;
    }

    // at and std::get throw on a missing event or on a value of another type, and gtest reports
    // that as a failure of the test.
    double eventDouble(std::size_t index, std::string_view label) const
    {
        return std::get<double>(events.at(index).value(label));
    }
};

} // namespace

TEST_F(AudioRecorderTest, StopLengthDecidesBetweenFinishingAndDiscarding)
{
    // 2.5 s is the boundary: a stop at exactly 2.5 s discards the recording, and a stop 100 ms
    // later keeps the track.
    const struct {
        std::chrono::milliseconds length;
        bool queued;
    } cases[] = {
        {2500ms, false},
        {2600ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.count());
        // A fresh rig per case, since a shared rig would carry the first case's files and events
        // into the second.
        RecorderRig rig;
        rig.create();
        ASSERT_EQ(rig.start(), std::nullopt);
        rig.run(c.length);
        // The shown duration equals the virtual time recorded: 2500 ms gives 2.5.
        EXPECT_DOUBLE_EQ(rig.recorder->duration(), std::chrono::duration<double>(c.length).count());
        rig.recorder->stopRecording();
        EXPECT_FALSE(rig.recorder->isRecording());
        // Stopping gives the close button back at once, before the file is finished.
        EXPECT_FALSE(rig.window.closeDisabled());
        // Lets the finish run, which queues or deletes the in-progress file.
        rig.run(200ms);

        // A too-short stop raises both the discard and the too-short toast; a kept recording
        // raises neither.
        EXPECT_EQ(rig.recorder->showDiscardToast(), !c.queued);
        EXPECT_EQ(rig.recorder->showTooShortToast(), !c.queued);
        EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath()));
        EXPECT_EQ(rig.recorder->errorMessage(), std::nullopt) << "a stop is no failure";
        ASSERT_EQ(rig.queue.tracks.size(), c.queued ? 1u : 0u);
        if (!c.queued) {
            // A discarded recording leaves no file URL and sends no analytics event.
            EXPECT_TRUE(rig.recorder->fileURL().isEmpty());
            EXPECT_TRUE(rig.events.empty());
            continue;
        }
        const AudioTrack& track = rig.queue.tracks[0];
        EXPECT_DOUBLE_EQ(track.duration, 2.6);
        // The id has no lowercase letters: it equals its own upper-cased form.
        EXPECT_EQ(track.id, QString::fromStdString(track.id).toUpper().toStdString());
        EXPECT_EQ(rig.recorder->fileURL().toLocalFile().toStdString(), rig.fullPath(track.path));
        EXPECT_NEAR(opus::opusDuration(rig.fullPath(track.path)).value_or(0), 2.6, 0.05);
        ASSERT_EQ(rig.events.size(), 1u);
        EXPECT_EQ(rig.events[0].eventCase(), Case::screenRecordingCompleted);
        EXPECT_EQ(std::get<double>(rig.events[0].value("duration")), 2.6);
        const auto bytes = std::filesystem::file_size(rig.fullPath(track.path));
        // Size in whole units of 1024 bytes, rounded down: a 5000-byte file reports 4.
        EXPECT_EQ(std::get<std::int64_t>(rig.events[0].value("fileSizeKb")), std::int64_t(bytes / 1024));
        EXPECT_EQ(std::get<bool>(rig.events[0].value("wasInterrupted")), false);
    }
}

TEST_F(AudioRecorderTest, OnlyALengthAboveTheLimitIsKept)
{
    // isLongEnough keeps only lengths strictly above 2.5 s. The tiniest excess counts, NaN fails
    // the comparison and is dropped, and infinity passes.
    const struct {
        double seconds;
        bool kept;
    } cases[] = {
        {2.5, false},
        {2.5000001, true},
        {2.6, true},
        {std::nan(""), false},
        {std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioRecorder::isLongEnough(c.seconds), c.kept) << c.seconds;
}

TEST_F(AudioRecorderTest, TrackIsRecordedTimeWithoutEveryPauseAndEventCarriesTheShownDuration)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    // Timeline: 2.0 s recorded, 1.0 s paused, 1.55 s recorded, then 0.7 s paused until the stop;
    // the track counts 2.0 + 1.55 = 3.55 s.
    run(2000ms);
    recorder->pauseRecording();
    EXPECT_TRUE(recorder->isPaused());
    // Pausing halts the duration timer, so the shown value freezes.
    EXPECT_FALSE(recorder->isDurationTimerRunning());
    run(1000ms);
    EXPECT_DOUBLE_EQ(recorder->duration(), 2.0) << "the shown duration stands still while paused";
    recorder->resumeRecording();
    EXPECT_TRUE(recorder->isDurationTimerRunning());
    run(1550ms);
    recorder->pauseRecording();
    run(700ms);
    recorder->stopRecording(); // while paused: the running pause does not count either
    run(200ms);

    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 3.55, 1e-9);
    EXPECT_NEAR(opusSeconds(queue.tracks[0]), 3.55, 0.05);
    ASSERT_EQ(eventCases(), std::vector<Case>{Case::screenRecordingCompleted});
    // The event reports the displayed value, which here differs from the track's exact 3.55 s.
    EXPECT_NEAR(eventDouble(0, "duration"), 3.5, 1e-9) << "the last tick before the pause";
}

TEST_F(AudioRecorderTest, EveryPauseEndedByAResumeIsLeftOut)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    // Three 1 s stretches with pauses of 0.7 s and 0.4 s between them; both pauses are left out,
    // giving 3.0 s both shown and in the track.
    for (const auto pause : {700ms, 400ms}) {
        run(1000ms);
        recorder->pauseRecording();
        run(pause);
        recorder->resumeRecording();
    }
    run(1000ms);
    EXPECT_DOUBLE_EQ(recorder->duration(), 3.0);
    recorder->stopRecording();
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 3.0, 1e-9);
}

namespace {

// The virtual clock, except that the calendar time can be set back or forward like a computer's.
class MovableWallClock final : public runtime::Scheduler {
public:
    // Holds a reference to the virtual scheduler, which must outlive this clock.
    explicit MovableWallClock(runtime::VirtualScheduler& inner) : inner_(inner) {}
    // Timers and steady time pass straight to the virtual scheduler, so offset affects only the
    // calendar time.
    runtime::TimerId after(runtime::Milliseconds delay, std::function<void()> work) override
    {
        return inner_.after(delay, std::move(work));
    }
    void cancel(runtime::TimerId id) override { inner_.cancel(id); }
    SteadyTime steadyNow() const override { return inner_.steadyNow(); }
    // Calendar time shifted by offset; tests change offset mid-recording to move the clock the way
    // a user could.
    WallTime wallNow() const override { return inner_.wallNow() + offset; }

    // Zero until a test sets it; a negative value sets the calendar back.
    std::chrono::system_clock::duration offset{};

private:
    runtime::VirtualScheduler& inner_;
};

} // namespace

TEST_F(AudioRecorderTest, ChangingTheComputersClockMovesNeitherElapsedNorPausedTime)
{
    // The recorder is built by hand so that it uses the movable clock instead of the rig's
    // scheduler; its events are dropped.
    MovableWallClock clock(scheduler);
    AudioRecorder::Environment environment;
    environment.scheduler = &clock;
    environment.mainWindow = &window;
    environment.sendEvent = [](const foundation::AnalyticsEvent&) {};
    recorder = std::make_unique<AudioRecorder>(capture, files, queue, 6000, std::move(environment));
    ASSERT_EQ(start(), std::nullopt);
    run(2000ms);
    // Set back an hour mid-recording: the shown duration still grows by only the 1 s that really
    // passed.
    clock.offset = -std::chrono::hours(1);
    run(1000ms);
    EXPECT_DOUBLE_EQ(recorder->duration(), 3.0);
    recorder->pauseRecording();
    run(500ms);
    // Moved forward two hours during the pause, which still counts as the 1 s of virtual time; the
    // track is 2 + 1 + 1 = 4.0 s.
    clock.offset = std::chrono::hours(2);
    run(500ms);
    recorder->resumeRecording();
    run(1000ms);
    recorder->stopRecording();
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 4.0, 1e-9);
}

TEST_F(AudioRecorderTest, MaximumDurationStopsAndFinishesTheRecordingByItself)
{
    // A configured limit of 4 s. Before a start the recorder reports 6000, and the configured
    // value applies only from the start on.
    configuredMaxDuration = 4.0;
    create();
    EXPECT_EQ(recorder->maxRecordingDuration(), 6000.0);
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(recorder->maxRecordingDuration(), 4.0) << "read from the configuration at the start";
    run(3900ms);
    EXPECT_TRUE(recorder->isRecording());
    // The last 100 ms reaches the 4 s limit, and the recorder stops itself with the same effects
    // as a user stop.
    run(100ms);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(window.closeDisabled());
    EXPECT_FALSE(recorder->isDurationTimerRunning());
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 4.0, 1e-9);
    EXPECT_NEAR(opusSeconds(queue.tracks[0]), 4.0, 0.05);
}

TEST_F(AudioRecorderTest, CaptureErrorWhileRecordingFinishesALongRecordingAndDiscardsAShortOne)
{
    const struct {
        std::chrono::milliseconds length;
        bool queued;
    } cases[] = {
        {3000ms, true},
        {1000ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.count());
        RecorderRig rig;
        rig.create();
        std::vector<QString> messages;
        QObject::connect(rig.recorder.get(), &AudioRecorder::errorMessageChanged,
            [&] { messages.push_back(rig.recorder->errorMessageText()); });
        ASSERT_EQ(rig.start(), std::nullopt);
        rig.run(c.length);
        // Unplugging the microphone ends the capture's tap. waitUntilIdle waits for the capture's
        // work, and runPending then runs on the main thread what it posted.
        rig.devices.hardware.removeDevice(rig.devices.mic);
        rig.capture.waitUntilIdle();
        rig.scheduler.runPending();

        EXPECT_FALSE(rig.recorder->isRecording());
        ASSERT_FALSE(messages.empty());
        // The first message tells what ended the recording. For a recording above the 2.5 s limit
        // it adds that the recording was kept; at 1 s that suffix is absent.
        EXPECT_EQ(messages[0], QString("Recording error: Audio tap was invalidated: Microphone is no longer available")
                                   + (c.queued ? "; the recording so far was kept" : ""));
        rig.run(200ms);
        EXPECT_EQ(rig.queue.tracks.size(), c.queued ? 1u : 0u);
        EXPECT_EQ(rig.recorder->showTooShortToast(), !c.queued);
        EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath()));
    }
}

namespace {

// Counts matches that may overlap, since each search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// What ends a start or a recording stays in errorMessage with what became of the recording,
// is printed once, and goes at the next start; a start that fails leaves no file.
TEST_F(AudioRecorderTest, FailureIsShownWithTheRecordingsFatePrintedOnceAndClearedByTheNextStart)
{
    using Step = std::function<void(test::RecorderRig&)>;
    // Shared steps: a case that fails because of the sound server mends it by starting the server
    // again.
    const Step stopServer = [](test::RecorderRig& r) { r.devices.hardware.stopServer(); };
    const Step mendServer = [](test::RecorderRig& r) { r.devices.hardware.startServer(); };
    const struct {
        const char* name;
        Step beforeStart;    ///< the start fails
        Step whileRecording; ///< after `recorded`
        // How long to record before whileRecording runs; unused when beforeStart is set.
        std::chrono::milliseconds recorded;
        // Expected errorMessage; its suffix tells whether the track was kept.
        std::string message;
        // Undoes the failure so that the next start can succeed.
        Step mend;
    } cases[] = {
        {"no sound server", stopServer, {}, 0ms,
         "Recording error: Failed to activate audio tap: The sound server is not running", mendServer},
        {"microphone refused",
         [](test::RecorderRig& r) { r.permissions.setMicrophoneStatus(tcc::AuthorizationStatus::denied); }, {}, 0ms,
         "Recording error: Failed to activate audio tap: Mic tap: MicTap activation failed: Audio device not found",
         [](test::RecorderRig& r) { r.permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized); }},
        {"sound server gone", {}, stopServer, 3000ms,
         "Recording error: Audio tap was invalidated: The sound server stopped running; the recording so far was kept",
         mendServer},
        {"sound server not answering", {}, [](test::RecorderRig& r) { r.devices.hardware.serverStopsAnswering(); },
         3000ms,
         "Recording error: Audio tap was invalidated: The sound server does not respond; the recording so far was kept",
         mendServer},
        {"disk full", {}, [](test::RecorderRig& r) { r.diskFull = true; }, 3000ms,
         "Recording error: Failed to write audio data: write: No space left on device; the recording so far was kept",
         [](test::RecorderRig& r) { r.diskFull = false; }},
        // The first loss ends the recording and is the one shown; the second is only logged.
        {"both devices unplugged, too early to keep",
         {},
         [](test::RecorderRig& r) {
             // The microphone report is delivered and ends the 1 s recording before the speakers
             // go, so the second loss only reaches the log.
             r.devices.hardware.removeDevice(r.devices.mic);
             r.capture.waitUntilIdle();
             r.scheduler.runPending();
             r.devices.hardware.removeDevice(r.devices.speakers);
         },
         1000ms, "Recording error: Audio tap was invalidated: Microphone is no longer available", mendServer},
        // Both reports wait for the main thread together: the second comes once the first has
        // already stopped the recording, and must not take its place.
        {"both devices unplugged at once",
         {},
         [](test::RecorderRig& r) {
             // No main-thread run happens between the two removals, so both reports are pending
             // together.
             r.devices.hardware.removeDevice(r.devices.mic);
             r.devices.hardware.removeDevice(r.devices.speakers);
         },
         3000ms,
         "Recording error: Audio tap was invalidated: Microphone is no longer available; the recording so far was kept",
         mendServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderRig rig;
        rig.create();
        // A unique line in the shared log. Only output after the last such marker is searched, so
        // earlier cases cannot add matches.
        const std::string marker = std::string("--- ") + c.name;
        foundation::Debug::shared().log(marker);
        if (c.beforeStart) {
            c.beforeStart(rig);
            // With beforeStart set, the start itself must fail and return its error.
            ASSERT_TRUE(rig.start().has_value());
            EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath())) << "a failed start leaves no file";
        } else {
            ASSERT_EQ(rig.start(), std::nullopt);
            rig.run(c.recorded);
            // whileRecording is only called on this branch; cases with beforeStart leave it empty.
            c.whileRecording(rig);
            rig.run(100ms);
        }
        // Waits past the finish delay so that a kept recording reaches the queue.
        rig.run(AudioRecorder::finishDelay + 100ms);
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_FALSE(rig.window.closeDisabled());
        EXPECT_EQ(rig.recorder->errorMessage(), c.message);
        // Whether the track was kept is read from the expected message itself.
        const bool kept = c.message.ends_with("; the recording so far was kept");
        ASSERT_EQ(rig.queue.tracks.size(), kept ? 1u : 0u);
        if (kept) {
            // Kept cases recorded 3000 ms before the failure, so the file should hold about 3 s.
            EXPECT_NEAR(opus::opusDuration(rig.fullPath(rig.queue.tracks[0].path)).value_or(0), 3.0, 0.15);
        }
        const std::string log = foundation::Debug::shared().remoteLog();
        // Exactly one line ending in ": " plus the message follows this case's marker: the failure
        // is printed once, whether one report arrived or two.
        EXPECT_EQ(occurrences(log.substr(log.rfind(marker)), ": " + c.message + "\n"), 1u) << "printed once";

        c.mend(rig);
        // After mending, a start succeeds and clears the earlier message.
        ASSERT_EQ(rig.start(), std::nullopt) << "the next start works";
        EXPECT_EQ(rig.recorder->errorMessage(), std::nullopt);
        // Discards the new recording so it leaves no file or track behind.
        rig.recorder->discardRecording();
    }
}

TEST_F(AudioRecorderTest, LeftOverRecordingIsDeletedQueuedOrKeptByWhatItIs)
{
    // deleted: the restore removes the file; queued: it becomes a track; kept: it stays in the
    // folder, unqueued.
    enum class Outcome { deleted, queued, kept };
    // 144000 and 144480 samples are 3.0 s and 3.01 s at the 48000-per-second rate used elsewhere
    // here. The restore deletes the first and queues the second, so a restored file must last more
    // than 3.0 s.
    const struct {
        const char* name;
        std::function<void(const std::string&)> write;
        Outcome outcome;
        double duration;
    } cases[] = {
        {"Opus of 3.0 s", [](const std::string& path) { test::writeOpusFile(path, 144000); }, Outcome::deleted, 3.0},
        {"Opus of 3.01 s", [](const std::string& path) { test::writeOpusFile(path, 144480); }, Outcome::queued, 3.01},
        {"not Opus", [](const std::string& path) { test::writeTextFile(path, "OggS but not really"); }, Outcome::kept, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRig rig;
        // The file is written before the recorder exists, so creation finds it as a left-over at
        // the in-progress path.
        c.write(rig.inProgressPath());
        rig.create();

        // Every outcome moves the file away from the in-progress path.
        EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath()));
        // Each restore reports a start and a success, even for the non-Opus file; a file too short
        // to keep adds a skipped event.
        std::vector<Case> expected{Case::latestRecordingRestoreStarted, Case::latestRecordingRestoreSucceeded};
        if (c.outcome == Outcome::deleted)
            expected.push_back(Case::latestRecordingRestoreSkipped);
        std::vector<Case> seen;
        for (const auto& event : rig.events)
            seen.push_back(event.eventCase());
        EXPECT_EQ(seen, expected);
        // The success event carries the file's duration, which is 0 for the non-Opus file.
        EXPECT_NEAR(std::get<double>(rig.events.at(1).value("duration")), c.duration, 1e-9);

        // Counts the entries left in the recordings folder.
        const auto left = std::distance(std::filesystem::directory_iterator(rig.files.documentsDirectoryPath()),
                                        std::filesystem::directory_iterator());
        EXPECT_EQ(left, c.outcome == Outcome::deleted ? 0 : 1);
        EXPECT_EQ(rig.queue.tracks.size(), c.outcome == Outcome::queued ? 1u : 0u);
        if (c.outcome == Outcome::queued) {
            EXPECT_NEAR(rig.queue.tracks[0].duration, 3.01, 1e-9) << "the file's own duration";
            EXPECT_EQ(rig.recorder->fileURL().toLocalFile().toStdString(), rig.fullPath(rig.queue.tracks[0].path));
        }
        if (c.outcome == Outcome::deleted) {
            EXPECT_NEAR(std::get<double>(rig.events.at(2).value("duration")), 3.0, 1e-9);
            EXPECT_TRUE(rig.recorder->fileURL().isEmpty());
        }
        if (c.outcome == Outcome::kept) {
            EXPECT_TRUE(std::filesystem::exists(rig.recorder->fileURL().toLocalFile().toStdString()));
        }
    }
}

TEST_F(AudioRecorderTest, SecondStartWhileTheFirstAwaitsTheCaptureIsRefused)
{
    // The permission question stays unanswered, so the first start cannot finish.
    permissions.setMicrophoneStatus(tcc::AuthorizationStatus::notDetermined);
    permissions.setRequestAnswer(std::nullopt); // the user has not answered yet
    create();
    // The outer optional stays empty until the start completes; the inner one holds its error, or
    // nullopt on success.
    std::optional<std::optional<CaptureError>> first;
    test::collect(recorder->startRecording(), first);
    // Waits for the permission request to be made, then runs what is due on the main thread.
    ASSERT_TRUE(permissions.waitForPendingRequest(5s));
    scheduler.runPending();
    ASSERT_FALSE(first.has_value()) << "waits for the permission";

    // A second start is refused as already active, even though isRecording is still false.
    EXPECT_EQ(start(), std::optional<CaptureError>(AudioRecorderError::recordingAlreadyActive()));
    EXPECT_FALSE(recorder->isRecording());

    // Answering yes lets the capture finish starting; the first start then completes without
    // error.
    ASSERT_TRUE(permissions.answerPending(true));
    capture.waitUntilIdle();
    scheduler.runPending();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->errorMessage(), std::nullopt);
    run(3000ms);
    recorder->stopRecording();
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(opusSeconds(queue.tracks[0]), 3.0, 0.05);
}

TEST_F(AudioRecorderTest, StartRightAfterAStopIsRefusedAndBothRecordingsKeepTheirFiles)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    run(3000ms);
    recorder->stopRecording();
    // 100 ms after the stop the recording is not yet finished, so a new start is refused.
    run(100ms);
    // Forgets earlier window calls, so closeDisabled can only turn true through the refused start.
    window.calls.clear();
    EXPECT_EQ(start(), std::optional<CaptureError>(AudioRecorderError::recordingAlreadyActive()));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(window.closeDisabled()) << "nothing records, so the window can still be closed";
    run(100ms);
    ASSERT_EQ(queue.tracks.size(), 1u);

    // Once the first track is queued, a start works again and writes to a different file.
    ASSERT_EQ(start(), std::nullopt);
    run(4000ms);
    recorder->stopRecording();
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 2u);
    EXPECT_NE(queue.tracks[0].path, queue.tracks[1].path);
    EXPECT_NEAR(opusSeconds(queue.tracks[0]), 3.0, 0.05);
    EXPECT_NEAR(opusSeconds(queue.tracks[1]), 4.0, 0.05);
}

TEST_F(AudioRecorderTest, FailedStartLeavesItsOwnErrorAndAClosableWindow)
{
    // A denied microphone makes the capture fail to start.
    permissions.setMicrophoneStatus(tcc::AuthorizationStatus::denied);
    create();
    const auto error = start();
    ASSERT_TRUE(error.has_value());
    // errorMessage is describe of the returned error, with the "Recording error: " prefix.
    const std::string expected = "Recording error: " + describe(*error);
    EXPECT_EQ(describe(*error), "Failed to activate audio tap: Mic tap: MicTap activation failed: Audio device not found");
    run(1000ms);
    EXPECT_EQ(recorder->errorMessage(), expected);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isDurationTimerRunning());
    // The start disabled the close button, then the failure enabled it again.
    EXPECT_EQ(window.calls, (std::vector<bool>{true, false}));

    permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized);
    ASSERT_EQ(start(), std::nullopt) << "the next start works";
    EXPECT_EQ(recorder->errorMessage(), std::nullopt);
}

TEST_F(AudioRecorderTest, StartWhileRecordingIsRefusedAndTheRecordingGoesOn)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    run(1000ms);
    EXPECT_EQ(start(), std::optional<CaptureError>(AudioRecorderError::recordingAlreadyActive()));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(window.closeDisabled());
    run(2000ms);
    recorder->stopRecording();
    run(200ms);
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 3.0, 1e-9);
}

TEST_F(AudioRecorderTest, ActionsWithNothingRecordingOnlyGiveTheCloseButtonBack)
{
    // On a recorder that never started, stop and discard make one call that enables the close
    // button, and pause and resume leave the window alone.
    const struct {
        const char* name;
        // Pointer to the member action under test.
        void (AudioRecorder::*action)();
        std::vector<bool> windowCalls;
    } cases[] = {
        {"stop", &AudioRecorder::stopRecording, {false}},
        {"discard", &AudioRecorder::discardRecording, {false}},
        {"pause", &AudioRecorder::pauseRecording, {}},
        {"resume", &AudioRecorder::resumeRecording, {}},
    };
    for (const auto& c : cases) {
        RecorderRig rig;
        rig.create();
        (rig.recorder.get()->*c.action)();
        rig.run(300ms);
        EXPECT_EQ(rig.window.calls, c.windowCalls) << c.name;
        EXPECT_FALSE(rig.recorder->isRecording()) << c.name;
        EXPECT_FALSE(rig.recorder->isPaused()) << c.name;
        EXPECT_FALSE(rig.recorder->showDiscardToast()) << c.name;
        EXPECT_FALSE(rig.recorder->isDurationTimerRunning()) << c.name;
        // None of these actions leaves a hardware object alive.
        EXPECT_EQ(rig.devices.hardware.liveObjectCount(), 0u) << c.name;
    }
}

TEST_F(AudioRecorderTest, DiscardDeletesTheFileAndRaisesOnlyTheDiscardToast)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    // 6 s is well above the keep limit, so only the discard can explain the missing track.
    run(6000ms);
    recorder->pauseRecording();
    // Discard works from the paused state too.
    recorder->discardRecording();
    run(300ms);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    EXPECT_TRUE(recorder->showDiscardToast());
    EXPECT_FALSE(recorder->showTooShortToast());
    EXPECT_TRUE(recorder->fileURL().isEmpty());
    EXPECT_TRUE(queue.tracks.empty());
    EXPECT_TRUE(filesInStore().empty());
}

TEST_F(AudioRecorderTest, PauseReportedLateAfterAStopLeavesTheRecorderIdle)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    run(3000ms);
    // Both happen before the main thread hears of the capture's pause change.
    recorder->pauseRecording();
    recorder->stopRecording();
    // The late pause report must not leave the recorder paused, holding a pause start, or with its
    // timer running after the stop.
    run(1000ms);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    EXPECT_EQ(recorder->pauseStartTime(), std::nullopt);
    EXPECT_FALSE(recorder->isDurationTimerRunning());
    EXPECT_EQ(queue.tracks.size(), 1u);
}

TEST_F(AudioRecorderTest, LevelsOfTheCaptureReachTheWaveform)
{
    create();
    // Before any start the level reads 0.02.
    EXPECT_FLOAT_EQ(recorder->currentAudioLevel(), 0.02f);
    ASSERT_EQ(start(), std::nullopt);
    run(500ms);
    // Two tones of 0.3 each, mixed.
    EXPECT_GT(recorder->currentAudioLevel(), 0.3f);
    EXPECT_LE(recorder->currentAudioLevel(), 1.0f);
}

TEST_F(AudioRecorderTest, FinishedFileThatIsNotOpusIsKeptUnqueuedAndLogged)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    run(3000ms);
    recorder->stopRecording();
    // Overwrites the file after the stop but before the finish reads it.
    test::writeTextFile(inProgressPath(), "damaged");
    run(200ms);
    // A file that is not Opus is neither queued nor reported, and stays where fileURL points.
    EXPECT_TRUE(queue.tracks.empty());
    EXPECT_TRUE(events.empty());
    const std::string kept = recorder->fileURL().toLocalFile().toStdString();
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_NE(foundation::Debug::shared().remoteLog().find("Finished recording is not an Opus file; kept, not queued: " + kept),
        std::string::npos);
}

namespace {

// Sets the granule position of an Ogg file's last page, as a damaged or hostile file could carry.
void setLastGranulePosition(const std::string& path, std::int64_t granule)
{
    // Reads the whole file; the last "OggS" capture pattern starts the last page.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t page = bytes.rfind("OggS");
    // In the Ogg page header, the 64-bit granule position sits at byte 6 of the page,
    // little-endian.
    for (int i = 0; i < 8; ++i)
        bytes[page + 6 + std::size_t(i)] = char((std::uint64_t(granule) >> (8 * i)) & 0xff);
    // The 32-bit checksum field at byte 22 must be zero while the checksum is computed.
    for (int i = 0; i < 4; ++i)
        bytes[page + 22 + std::size_t(i)] = 0;
    // The page checksum: CRC-32 with the polynomial 0x04c11db7, no reflection, zero start.
    std::uint32_t crc = 0;
    // Covers the page from its start to the end of the file, since it is the last page.
    for (std::size_t i = page; i < bytes.size(); ++i) {
        crc ^= std::uint32_t(std::uint8_t(bytes[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    // Stores the checksum little-endian in the zeroed field.
    for (int i = 0; i < 4; ++i)
        bytes[page + 22 + std::size_t(i)] = char((crc >> (8 * i)) & 0xff);
    // Rewrites the file in place with the changed page.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

TEST_F(AudioRecorderTest, LeftOverRecordingOfAnImpossibleLengthIsKeptNotQueued)
{
    // A valid 4 s file whose last page then claims 48000 × 3600 × 24 × 365 samples, a year at
    // 48000 samples per second.
    test::writeOpusFile(inProgressPath(), 48000 * 4);
    setLastGranulePosition(inProgressPath(), std::int64_t(48000) * 3600 * 24 * 365);
    const double claimed = opus::opusDuration(inProgressPath()).value_or(0);
    ASSERT_GT(claimed, AudioRecorder::maximumTrackDuration) << "the damaged file claims a year";
    create();
    EXPECT_TRUE(queue.tracks.empty());
    EXPECT_EQ(filesInStore().size(), 1u);
    // The restore leaves the file in the folder, unqueued, and logs why.
    EXPECT_NE(foundation::Debug::shared().remoteLog().find("Recording not queued: a duration of"), std::string::npos);
}

TEST_F(AudioRecorderTest, OnlyAPlausibleTrackDurationGoesToTheQueue)
{
    // Usable durations run from 0 to maximumTrackDuration inclusive; anything above, negative, NaN
    // or infinite is refused. Unlike isLongEnough, 0 passes.
    const struct {
        double seconds;
        bool usable;
    } cases[] = {
        {0, true},
        {3.01, true},
        {6000, true},
        {AudioRecorder::maximumTrackDuration, true},
        {AudioRecorder::maximumTrackDuration + 1, false},
        {1e308, false},
        {-1, false},
        {-1e308, false},
        {std::nan(""), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioRecorder::isUsableTrackDuration(c.seconds), c.usable) << c.seconds;
}

TEST_F(AudioRecorderTest, QuitLeavesACompleteFileThatTheNextCreationQueues)
{
    const struct {
        const char* name;
        bool stoppedJustBefore; // the capture may not have completed the file yet
    } cases[] = {
        {"during a recording", false},
        {"right after a stop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRig rig;
        rig.create();
        ASSERT_EQ(rig.start(), std::nullopt);
        rig.run(4000ms);
        if (c.stoppedJustBefore)
            rig.recorder->stopRecording();
        // finishForQuit has stopped the capture by the time it returns, leaving a complete file at
        // the in-progress path and no hardware objects.
        rig.recorder->finishForQuit();
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_EQ(rig.devices.hardware.liveObjectCount(), 0u);
        EXPECT_NEAR(opus::opusDuration(rig.inProgressPath()).value_or(0), 4.0, 0.05);

        // Destroying the recorder and running on shows that the quit moved nothing to the queue.
        rig.recorder.reset();
        rig.run(300ms);
        EXPECT_TRUE(rig.queue.tracks.empty()) << "nothing is moved at quit";
        // A new recorder restores the left-over 4 s file at creation.
        rig.create();
        ASSERT_EQ(rig.queue.tracks.size(), 1u);
        EXPECT_NEAR(rig.queue.tracks[0].duration, 4.0, 0.05);
        EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath()));
    }
}

// A hung sound server holds up no call of the main thread: pause, resume and stop only ask the
// capture; once the server answers, the recording ends with a complete file of the time recorded,
// and the finish waits for that file.
TEST_F(AudioRecorderTest, HungSoundServerHoldsUpNeitherPauseNorResumeNorStop)
{
    create();
    ASSERT_EQ(start(), std::nullopt);
    run(3000ms);
    {
        // deviceStart and deviceStop calls block at the hardware until the server is released.
        test::HungServer server(devices.hardware, {hal::VirtualAudioHardware::Call::deviceStart,
            hal::VirtualAudioHardware::Call::deviceStop});
        recorder->pauseRecording();
        // isPaused turns true at once, while the pause still waits at the server.
        EXPECT_TRUE(recorder->isPaused());
        ASSERT_TRUE(devices.hardware.waitForHeldCall(5s)) << "the pause waits at the server";
        // 500 ms of pause that the track must not count.
        scheduler.advance(500ms);
        recorder->resumeRecording();
        EXPECT_FALSE(recorder->isPaused());
        recorder->stopRecording();
        EXPECT_FALSE(recorder->isRecording());
        scheduler.advance(AudioRecorder::finishDelay + 100ms);
        EXPECT_TRUE(queue.tracks.empty()) << "the finish waits for the file";
        EXPECT_TRUE(server.release()) << "the main thread never waited for the server";
    }
    run(20ms);
    // After the release the file completes and the pending finish queues it: 3 s, with the 500 ms
    // pause left out and resume-then-stop at the same moment adding nothing.
    ASSERT_EQ(queue.tracks.size(), 1u);
    EXPECT_NEAR(queue.tracks[0].duration, 3.0, 1e-9);
    EXPECT_NEAR(opusSeconds(queue.tracks[0]), 3.0, 0.05);
    // The hang itself left no error message.
    EXPECT_EQ(recorder->errorMessage(), std::nullopt);
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
}

TEST_F(AudioRecorderTest, LeftOverRecordingThatCannotBeMovedStaysAndIsNotReportedRestored)
{
    test::writeOpusFile(inProgressPath(), 48000 * 4);
    // The name the restore is about to move to is taken.
    test::writeTextFile(fullPath(files.makePath(std::nullopt, "ogg")), "someone else's");
    create();
    // The restore started but neither succeeded nor was skipped.
    EXPECT_EQ(eventCases(), std::vector<Case>{Case::latestRecordingRestoreStarted});
    EXPECT_TRUE(queue.tracks.empty());
    EXPECT_TRUE(recorder->fileURL().isEmpty());
    EXPECT_NEAR(opus::opusDuration(inProgressPath()).value_or(0), 4.0, 1e-9) << "left where it was";
}

TEST_F(AudioRecorderTest, StartWithoutAUsableRecordingsFolderFailsWithAClearError)
{
    // An empty folder path; a recorder built with it cannot create its recording file.
    foundation::FileStorageServiceDefault noFolder("", scheduler);
    AudioRecorder::Environment environment;
    environment.scheduler = &scheduler;
    environment.mainWindow = &window;
    environment.sendEvent = [](const foundation::AnalyticsEvent&) {};
    recorder = std::make_unique<AudioRecorder>(capture, noFolder, queue, 6000, std::move(environment));
    // The start fails with fileAccessDenied and leaves no hardware object.
    EXPECT_EQ(start(), std::optional<CaptureError>(AudioRecorderError::fileAccessDenied()));
    EXPECT_EQ(recorder->errorMessage(), "Recording error: Access denied to recording location");
    EXPECT_FALSE(window.closeDisabled());
    EXPECT_EQ(devices.hardware.liveObjectCount(), 0u);
    // The recorder goes before the local storage service it was built with.
    recorder.reset();
}
