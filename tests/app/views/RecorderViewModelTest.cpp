/*
 * Drives the recorder screen's view model over a fake platform to check which face it shows, its
 * status texts, toasts and errors, and the analytics it reports as recordings are made, queued,
 * uploaded, retried and removed. Screen bundles the fake services and the model. Its open() builds
 * the container, lets it settle, hands it to the model and marks the screen as appeared, and it
 * must run before anything that expects the model to follow the recorder or the upload queue. Time
 * and pending work move only through fake.advance and fake.settle, so every assertion is taken at
 * a known point. Upload failures are scripted with fake.fault on the upload-signing endpoint, one
 * answer per attempt.
 */
#include "app/support/FakeServices.h"
#include "app/views/RecorderViewModel.h"
#include "audio/AudioRecorder.h"
#include "server/upload/ThreadsUploadManager.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmurix;
using namespace std::chrono_literals;
using views::RecorderViewModel;
using Face = RecorderViewModel::Face;
using Answer = http::FakeHttpClient::Answer;

namespace {

/// The recorder screen over the fake platform.
struct Screen {
    void open()
    {
        // The container is built and settled before the model gets it, so the model attaches to
        // services whose start-up work has already run.
        fake.container();
        fake.settle();
        model.setServices(&fake.container());
        model.appeared();
    }
    /// A recording file in the recordings folder, queued.
    void queueRecording()
    {
        // Writes a real file at a fresh path in the recordings folder and enqueues it as a
        // 12-second track.
        foundation::StoragePath path = fake.files.makePath(std::nullopt, "ogg");
        std::ofstream(*fake.files.fullPath(path)) << "recording";
        fake.container().uploadManager().enqueue(audio::AudioTrack::make(12.0, path));
        fake.advance(1s); // distinct creation times
    }
    // Fails the current test through ASSERT when the recorder did not start, so callers that must
    // stop there wrap it in ASSERT_NO_FATAL_FAILURE.
    void record(std::chrono::milliseconds length)
    {
        model.startRecording();
        fake.settle();
        ASSERT_TRUE(recorder().isRecording());
        fake.advance(length);
    }
    audio::AudioRecorder& recorder() { return fake.container().audioRecorder(); }
    server::ThreadsUploadManager& uploads() { return fake.container().uploadManager(); }
    /// The screen's own events, without the queue's reports of its work.
    std::vector<std::string> screenEvents() const
    {
        std::vector<std::string> out;
        for (const std::string& e : fake.eventsStartingWith("screenRecording"))
            if (e.rfind("screenRecordingUploadStarted", 0) && e.rfind("screenRecordingUploadFailed", 0) &&
                e.rfind("screenRecordingUploadCompleted", 0))
                out.push_back(e);
        return out;
    }

    test::FakeServices fake;
    RecorderViewModel model;
};

// Lets TEST_F bodies use Screen's helpers and members directly.
class RecorderViewModelTest : public testing::Test, public Screen {};

TEST(RecorderViewModelFaces, FollowTheRecorderAndTheQueue)
{
    // Each row gives the sign-in state, a setup step, and the expected face, title, pause state
    // and trash button.
    struct Row {
        const char* name;
        bool signedIn;
        std::function<void(Screen&)> setUp;
        Face face;
        const char* title;
        bool paused;
        bool trash;
    };
    auto threeQueued = [](Screen& s) {
        s.queueRecording();
        s.queueRecording();
        s.queueRecording();
    };
    const std::vector<Row> rows = {
        {"empty", true, [](Screen&) {}, Face::Empty, "Wait for upload", false, false},
        {"waiting while signed out", false, threeQueued, Face::Queue, "Wait for upload", false, false},
        {"uploading", true,
         [&](Screen& s) {
             // A hanging answer keeps the upload in flight, so the title reads Uploading.
             s.fake.fault("/sign-upload", Answer::hang());
             threeQueued(s);
         },
         Face::Queue, "Uploading", false, false},
        {"failed once", true,
         [&](Screen& s) {
             // A single server error pauses the queue with the error title, but retries remain, so
             // there is no trash button yet.
             s.fake.fault("/sign-upload", Answer::json(500, "{}"));
             threeQueued(s);
         },
         Face::Queue, "Uploading error", true, false},
        {"retries used up", true,
         [&](Screen& s) {
             // Three scripted failures with two resumes give three failed attempts, after which
             // the trash button shows.
             for (int i = 0; i < 3; ++i)
                 s.fake.fault("/sign-upload", Answer::json(500, "{}"));
             threeQueued(s);
             for (int i = 0; i < 2; ++i) {
                 s.uploads().resume();
                 s.fake.settle();
             }
         },
         Face::Queue, "Uploading error", true, true},
        {"recording with a queue", false,
         [&](Screen& s) {
             threeQueued(s);
             // A recording in progress shows the recording face over the queue, while the title
             // still follows the queue.
             s.record(1s);
         },
         Face::Recording, "Wait for upload", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Screen for each row, so faults and queued files do not carry over.
        Screen s;
        if (row.signedIn)
            s.fake.signIn();
        s.open();
        row.setUp(s);
        s.fake.settle();
        EXPECT_EQ(s.model.face(), row.face);
        EXPECT_EQ(s.model.statusTitle().toStdString(), row.title);
        EXPECT_EQ(s.model.isQueuePaused(), row.paused);
        EXPECT_EQ(s.model.showTrash(), row.trash);
        // The trash button shows exactly when there is a failed item id.
        EXPECT_EQ(s.model.showTrash(), !s.model.failedItemId().isEmpty());
        if (row.face != Face::Empty) {
            // Each non-empty row queues three files, so the counter reads 1/3.
            EXPECT_EQ(s.model.queueCountText().toStdString(), "1/3 files in queue");
        }
    }
}

TEST_F(RecorderViewModelTest, StartIsDisabledWhileItIsPendingAndReportsItsTimeOnce)
{
    open();
    model.startRecording();
    EXPECT_TRUE(model.startPending());
    // This second tap comes while the first start is still pending and must be ignored: one start
    // event and one aggregate device.
    model.startRecording();
    fake.settle();
    EXPECT_FALSE(model.startPending());
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(model.face(), Face::Recording);
    ASSERT_EQ(fake.eventsStartingWith("screenRecordingStarted").size(), 1u);
    EXPECT_EQ(fake.hardware.createdAggregateDevices().size(), 1u) << "one capture";
}

TEST_F(RecorderViewModelTest, AFailedStartStaysIdleAndReportsNothing)
{
    // A refused microphone makes the start fail; the pending flag must still clear so that the
    // button can be used again.
    fake.permissions.setMicrophoneStatus(tcc::AuthorizationStatus::denied);
    open();
    model.startRecording();
    fake.settle();
    EXPECT_FALSE(model.startPending()) << "the button works again";
    EXPECT_EQ(model.face(), Face::Empty);
    EXPECT_TRUE(fake.eventsStartingWith("screenRecordingStarted").empty());
}

TEST(RecorderViewModelErrors, AFailureStaysOnTheScreenUntilTheNextStart)
{
    using Step = std::function<void(Screen&)>;
    // Both devices deliver a cycle: the mixer makes frames and the encoder is asked to write them.
    const Step deliver = [](Screen& s) {
        audio::AudioCaptureManager& capture = s.fake.container().audioCapture();
        s.fake.hardware.deliverCycles(capture.systemTap().aggregateDeviceID(), 1, 960);
        s.fake.hardware.deliverCycles(capture.micTap().inputDeviceID(), 1, 960);
    };
    // Failures before the start leave the empty face, while failures during a recording keep what
    // was recorded, so the queue face shows beside a kept-recording message.
    const struct {
        const char* name;
        Step beforeStart; ///< the start fails
        Step whileRecording;
        std::string message;
        Face face;
    } rows[] = {
        {"no sound server", [](Screen& s) { s.fake.hardware.stopServer(); }, {},
         "Recording error: Failed to activate audio tap: The sound server is not running", Face::Empty},
        {"microphone refused", [](Screen& s) { s.fake.permissions.setMicrophoneStatus(tcc::AuthorizationStatus::denied); },
         {}, "Recording error: Failed to activate audio tap: Mic tap: MicTap activation failed: Audio device not found",
         Face::Empty},
        {"disk full", {},
         [&](Screen& s) {
             s.fake.diskFull = true;
             deliver(s);
         },
         "Recording error: Failed to write audio data: write: No space left on device; the recording so far was kept",
         Face::Queue},
        {"microphone unplugged", {}, [](Screen& s) { s.fake.hardware.removeDevice(s.fake.mic); },
         "Recording error: Audio tap was invalidated: Microphone is no longer available; the recording so far was kept",
         Face::Queue},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Screen s;
        s.open();
        // Rows with beforeStart break the environment and then start; the others record three
        // seconds and then break something mid-recording.
        if (row.beforeStart) {
            row.beforeStart(s);
            s.model.startRecording();
            s.fake.settle();
        } else {
            ASSERT_NO_FATAL_FAILURE(s.record(3000ms));
            row.whileRecording(s);
            s.fake.settle(); // the capture reports it
            s.fake.advance(300ms);
        }
        EXPECT_EQ(s.model.face(), row.face);
        EXPECT_EQ(s.model.errorMessage().toStdString(), row.message);

        // Every broken condition is restored so that the next start succeeds and clears the
        // message.
        s.fake.diskFull = false;
        s.fake.hardware.startServer();
        s.fake.permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized);
        s.model.startRecording();
        s.fake.settle();
        EXPECT_EQ(s.model.face(), Face::Recording);
        EXPECT_EQ(s.model.errorMessage(), "") << "cleared by the next start";
    }
}

TEST_F(RecorderViewModelTest, RetryAndTrashReportTheFailedItemAroundTheirWork)
{
    fake.signIn();
    open();
    // The first failure pauses the queue without the trash button, since retries remain.
    fake.fault("/sign-upload", Answer::json(500, "{}"));
    queueRecording();
    ASSERT_TRUE(model.isQueuePaused());
    ASSERT_FALSE(model.showTrash());
    fake.events.clear();
    // Scripts the next two attempts to fail as well.
    for (int i = 0; i < 2; ++i)
        fake.fault("/sign-upload", Answer::json(500, "{}"));
    model.retryTapped(); // before the maximum: no event, the queue resumes
    fake.settle();
    EXPECT_TRUE(screenEvents().empty());
    // The second retry's failure uses up the retries, so the trash button and the failed item id
    // appear.
    model.retryTapped();
    fake.settle();
    ASSERT_TRUE(model.showTrash());
    const std::string id = model.failedItemId().toStdString();

    fake.events.clear();
    fake.fault("/sign-upload", Answer::json(500, "{}"));
    // Once the maximum is reached, a retry reports its click with the failed id, checked before
    // settle lets the retry's work run.
    model.retryTapped();
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingUploadRetryClicked(fileId: \"" + id + "\")"}));
    fake.settle();
    ASSERT_TRUE(model.showTrash());

    fake.events.clear();
    // Removal reports the click, then the queue hiding, then the removed item, and leaves an empty
    // queue and the empty face.
    model.removeTapped(model.failedItemId());
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingUploadRemoveClicked(fileId: \"" + id + "\")",
                                                        "screenRecordingUploadQueueHidden",
                                                        "screenRecordingUploadItemRemoved(fileId: \"" + id + "\")"}));
    EXPECT_TRUE(uploads().queue().empty());
    EXPECT_EQ(model.face(), Face::Empty);
}

TEST_F(RecorderViewModelTest, AFinishedRecordingShowsTheQueueThenTheSaveToastAndHidesTheQueue)
{
    fake.signIn();
    open();
    // Thread creation answers only after two seconds, so the queue face is still up 300 ms after
    // the stop.
    fake.fault("/v2/threads", Answer::json(200, R"({"id":"thread"})").after(2s));
    record(4s);
    recorder().stopRecording();
    fake.advance(300ms);
    EXPECT_EQ(model.face(), Face::Queue);
    EXPECT_EQ(model.statusTitle().toStdString(), "Uploading");
    EXPECT_EQ(fake.eventsStartingWith("screenRecordingUploadQueueShown"),
              (std::vector<std::string>{"screenRecordingUploadQueueShown(queueCount: 1)"}));
    EXPECT_FALSE(model.showSaveToast());

    // Three more seconds pass the delayed answer: the save toast rises, the face goes empty and
    // the queue is reported hidden once.
    fake.advance(3s);
    EXPECT_TRUE(model.showSaveToast());
    EXPECT_EQ(model.face(), Face::Empty);
    EXPECT_EQ(fake.eventsStartingWith("screenRecordingUploadQueueHidden").size(), 1u);
    model.setShowSaveToast(false); // the toast's timer
    // Clearing the toast through the model also clears it in the upload manager.
    EXPECT_FALSE(uploads().showSaveToast());
}

TEST_F(RecorderViewModelTest, ASaveToastRaisedWhileNoScreenWasOpenIsNotShownLater)
{
    fake.signIn();
    // The upload and its save toast happen before any screen has been opened.
    fake.container();
    fake.settle();
    foundation::StoragePath path = fake.files.makePath(std::nullopt, "ogg");
    std::ofstream(*fake.files.fullPath(path)) << "recording";
    uploads().enqueue(audio::AudioTrack::make(12.0, path));
    fake.settle();
    ASSERT_TRUE(uploads().showSaveToast());

    open();
    // A toast raised before the screen appeared is not taken up by the model.
    EXPECT_FALSE(model.showSaveToast());
}

TEST_F(RecorderViewModelTest, QueueEventsFollowTheScreenComingAndGoing)
{
    open();
    queueRecording();
    queueRecording();
    model.disappeared();
    model.appeared();
    // The queue is reported shown when it first fills, not again as it grows to two; leaving and
    // coming back reports hidden, then shown with the current count.
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingUploadQueueShown(queueCount: 1)",
                                                        "screenRecordingUploadQueueHidden",
                                                        "screenRecordingUploadQueueShown(queueCount: 2)"}));
}

TEST_F(RecorderViewModelTest, AStopTooEarlyRaisesBothToastsAndAPlainDiscardOnlyOne)
{
    open();
    // A 2.5-second recording is short enough that stopping it raises both the discard and the
    // too-short toasts.
    record(2500ms);
    recorder().stopRecording();
    EXPECT_TRUE(model.showDiscardToast());
    EXPECT_TRUE(model.showTooShortToast());
    // The toasts are cleared first so that the next recording's values can be checked.
    model.setShowDiscardToast(false);
    model.setShowTooShortToast(false);

    record(1s);
    // A plain discard raises only the discard toast and leaves the queue empty.
    recorder().discardRecording();
    EXPECT_TRUE(model.showDiscardToast());
    EXPECT_FALSE(model.showTooShortToast());
    EXPECT_TRUE(uploads().queue().empty());
}

} // namespace
