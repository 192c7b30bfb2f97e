/*
 * Tests the threads upload manager. It takes each queued recording through three stages in turn: a
 * remote key from sign-upload plus a PUT, a transcription job, and a thread. It then deletes the
 * recording and drops the item. The queue is stored with each item's completed stage and kept
 * results, so a Retry through resume() or a restart goes on from what was kept instead of redoing
 * finished work. A server failure pauses the queue and counts a retry, and a failure to save or
 * delete also pauses but counts none. Loading repairs a damaged store and queues unlisted
 * recordings again.
 */
#include "UploadFixture.h"

#include "audio/AudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::UploadFixture;
using A = http::FakeHttpClient::Answer;

namespace {

class ThreadsUploadManagerTest : public UploadFixture {
protected:
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& sent : http.requests()) {
            const std::string& url = sent.request.url;
            out.push_back(url.substr(url.find('/', 7)));
        }
        return out;
    }
    // The retry counts carried by the failed analytics events, in the order reported. Each is the
    // count before that failure.
    std::vector<std::int64_t> failedRetryCounts() const
    {
        std::vector<std::int64_t> out;
        for (const auto& e : events.events)
            if (e.name == "failed")
                out.push_back(e.retryCount);
        return out;
    }
    // The failure the manager is paused on. It dereferences the state's error, so it is valid only
    // while the state holds one.
    const UploadFailure& pausedWith() const { return *manager->state().error; }
    /// Paused because the queue could not be saved, as `printed` says.
    void expectPausedUnsaved(const std::string& printed) const
    {
        ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
        const auto* local = std::get_if<LocalFailure>(&pausedWith());
        ASSERT_TRUE(local);
        EXPECT_EQ(local->kind, LocalFailure::Kind::queueNotSaved);
        EXPECT_NE(printed.find("could not be saved"), std::string::npos) << printed;
    }
};

TEST_F(ThreadsUploadManagerTest, RunsTheThreeStagesThenDeletesTheFile)
{
    start();
    settle();
    audio::AudioTrack track = recording(12.0);
    manager->enqueue(track);
    // The item is written to storage by enqueue itself, before any request goes out.
    EXPECT_EQ(storedQueue().size(), 1u) << "saved at enqueue";
    settle();

    // The four requests go out in stage order. The PUT goes to the upload URL that the sign-upload
    // answer gave.
    ASSERT_EQ(paths(), (std::vector<std::string>{"/v2/storage/sign-upload", "/put/1", "/v2/jobs/transcribe",
                                                 "/v2/threads"}));
    const auto& thread = http.requests().back().request.parameters.value();
    EXPECT_EQ(thread["json"]["sourceContent"]["content"]["remoteKey"], "key-1");
    // The thread carries the key from sign-upload and the job id from the transcribe answer. The
    // transcribe request names the uploaded file by that same key.
    EXPECT_EQ(thread["json"]["transcript"]["content"]["jobId"], "job-3");
    EXPECT_EQ(http.requests()[2].request.parameters.value()["fileKey"], "key-1");

    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(storedQueue().empty());
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_FALSE(manager->currentItem());
    EXPECT_TRUE(manager->showSaveToast());
    // Only started and completed events are reported. Four notifications cover the enqueue, the
    // pass start, the finished item and the empty queue.
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[0].name, "started");
    EXPECT_EQ(events.events[1].name, "completed");
    EXPECT_DOUBLE_EQ(events.events[1].duration, 12.0);
    // enqueue, pass start, item completed, queue empty
    EXPECT_EQ(notifications, 4);
}

// Enqueuing the same track twice keeps one item and notifies once. A track enqueued while the
// first is uploading waits its turn and is processed after it.
TEST_F(ThreadsUploadManagerTest, DuplicateTrackIsIgnoredAndLaterTracksWaitTheirTurn)
{
    start();
    settle();
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(first);
    EXPECT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(notifications, 1);
    scheduler.runPending();
    manager->enqueue(second); // while uploading
    settle();
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
}

TEST_F(ThreadsUploadManagerTest, FailuresPauseUntilRetryAndCountUpToTheMaximum)
{
    start();
    // Four 500 answers to transcribe, then a success. The first two pauses show the ApiError
    // itself. Once the retry count reaches 3, the pause becomes an UploadError naming the item and
    // isMaxRetriesReached() is true. The failed events carry counts 0 to 3, and the fifth attempt
    // makes the thread without uploading again.
    for (int i = 0; i < 4; ++i)
        fault("/v2/jobs/transcribe", A::json(500, R"({"error":{"message":"busy"}})"));
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();

    std::vector<std::string> pauses;
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_EQ(manager->state().kind, UploadState::Kind::paused) << pass;
        if (auto api = std::get_if<ApiError>(&pausedWith())) {
            EXPECT_EQ(api->kind(), ApiError::Kind::httpError);
            EXPECT_EQ(api->details(), "busy");
            EXPECT_FALSE(manager->isMaxRetriesReached());
            pauses.push_back("stage");
        } else {
            const UploadError& error = std::get<UploadError>(pausedWith());
            EXPECT_TRUE(manager->isMaxRetriesReached());
            EXPECT_EQ(manager->failedItemId(), manager->queue().front().id);
            pauses.push_back("max " + std::to_string(error.item.retryCount));
        }
        EXPECT_TRUE(exists(track));
        manager->resume();
        settle();
    }
    EXPECT_EQ(pauses, (std::vector<std::string>{"stage", "stage", "max 3", "max 4"}));
    EXPECT_EQ(failedRetryCounts(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(puts(), 1u) << "a retry after the upload stage does not upload again";
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
}

// resume() does nothing unless paused: it sends no notification before anything is queued, nor
// while an upload runs.
TEST_F(ThreadsUploadManagerTest, ResumeOutsidePauseDoesNothing)
{
    start();
    manager->resume();
    EXPECT_EQ(notifications, 0);
    fault("/v2/threads", A::hang());
    manager->enqueue(recording());
    scheduler.runPending();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::uploading);
    int before = notifications;
    manager->resume();
    EXPECT_EQ(notifications, before);
}

// A thread answer that reports success but states an error made no thread: the recording
// stays, the failure counts as any other, and the Retry makes the thread.
TEST_F(ThreadsUploadManagerTest, AThreadAnswerThatStatesAnErrorKeepsTheRecording)
{
    start();
    // A 200 answer whose body holds an error object is handled as a failure. The stored item keeps
    // startTranscribeJob as done with retry count 1, so the Retry repeats only the thread request
    // and shows the save toast once it succeeds.
    fault("/v2/threads", A::json(200, R"({"error":{"message":"quota exceeded"}})"));
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    testing::internal::CaptureStdout();
    settle();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    const auto* error = std::get_if<ApiError>(&pausedWith());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->details(), "quota exceeded");
    EXPECT_NE(printed.find("Upload failed: "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Upload successful"), std::string::npos) << printed;
    EXPECT_TRUE(exists(track));
    EXPECT_FALSE(manager->showSaveToast());
    EXPECT_EQ(failedRetryCounts(), (std::vector<std::int64_t>{0}));
    const std::vector<UploadItem> stored = storedQueue();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().completedStage, UploadStage::startTranscribeJob);
    EXPECT_EQ(stored.front().retryCount, 1);

    manager->resume();
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_EQ(puts(), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(manager->showSaveToast());
}

TEST_F(ThreadsUploadManagerTest, HangingRequestTimesOutAndPauses)
{
    start();
    fault("/v2/threads", A::hang());
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    // The thread request hangs, and the manager gives up between 59 and 60 seconds of virtual
    // time. It pauses with a notConnected ApiError and keeps the file.
    scheduler.advance(59s);
    EXPECT_EQ(manager->state().kind, UploadState::Kind::uploading);
    scheduler.advance(1s);
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    EXPECT_EQ(std::get<ApiError>(pausedWith()).kind(), ApiError::Kind::notConnected);
    EXPECT_TRUE(exists(track));
}

TEST_F(ThreadsUploadManagerTest, RejectedPutKeepsTheFileAndPauses)
{
    start();
    // A PUT answered 403 pauses as an HttpError before transcribe is asked. The Retry uploads
    // again and finishes the item.
    fault("/put/1", A::json(403, "<Error/>"));
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    EXPECT_EQ(std::get<http::HttpError>(pausedWith()).status, 403);
    EXPECT_TRUE(exists(track));
    EXPECT_EQ(count("/v2/jobs/transcribe"), 0u);
    manager->resume();
    settle();
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
}

// The transcribe answer is delayed one second, so the first item is current when it is removed.
// Removal takes it out of the visible and stored queue at once, yet its pass still finishes. Its
// file is deleted and a completed event names it before the second item runs.
TEST_F(ThreadsUploadManagerTest, RemovingTheItemInProgressLetsItsPassFinish)
{
    start();
    fault("/v2/jobs/transcribe", A::json(200, R"({"id":"job","state":"processing"})").after(1s));
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(second);
    scheduler.advance(10ms);
    ASSERT_TRUE(manager->currentItem());
    std::string firstId = manager->currentItem()->id;
    manager->removeItem(firstId);
    EXPECT_FALSE(manager->currentItem());
    ASSERT_EQ(manager->queue().size(), 1u);
    std::string secondId = manager->queue().front().id;
    auto storedBefore = storedQueue();
    ASSERT_EQ(storedBefore.size(), 1u);
    // The second item has not started, so its stored record has no remote key yet.
    EXPECT_FALSE(storedBefore.front().remoteKey);

    settle();
    scheduler.advance(2s);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_TRUE(manager->queue().empty());
    std::vector<std::string> completed;
    for (const auto& e : events.events)
        if (e.name == "completed")
            completed.push_back(e.fileId);
    EXPECT_EQ(completed, (std::vector<std::string>{firstId, secondId}));
}

TEST_F(ThreadsUploadManagerTest, RemovingTheFailedItemResumesTheQueue)
{
    // After the one 500 answer to sign-upload, the queue pauses at its retry limit. Removing the
    // failed item by failedItemId() takes the queue out of its pause and lets the good item
    // through. The removed recording's file stays on disk.
    start(1);
    fault("/sign-upload", A::json(500, "{}"));
    audio::AudioTrack bad = recording(), good = recording();
    manager->enqueue(bad);
    manager->enqueue(good);
    settle();
    ASSERT_TRUE(manager->isMaxRetriesReached());
    manager->removeItem(*manager->failedItemId());
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_FALSE(exists(good));
    EXPECT_TRUE(exists(bad)) << "removal does not delete the recording";
    EXPECT_EQ(count("/v2/threads"), 1u);
}

// removeItem saves and notifies even when no item matches. The queue keeps its one item and stays
// paused.
TEST_F(ThreadsUploadManagerTest, RemovingAnUnknownIdStillSavesAndNotifies)
{
    start();
    fault("/sign-upload", A::json(500, "{}"));
    manager->enqueue(recording());
    settle();
    int before = notifications;
    manager->removeItem("NOT-AN-ID");
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->state().kind, UploadState::Kind::paused);
}

// A quit after each number of completed stages, then a start over the same files: every
// recording ends with exactly one thread, and its file is deleted only after that.
class ThreadsUploadRestartTest : public ThreadsUploadManagerTest, public testing::WithParamInterface<int> {};

// completedStages picks which request hangs: 0 stalls sign-upload, 1 transcribe and 2 the thread.
// With 3 nothing stalls, so the item is finished and removed within 10 ms, leaving nothing to
// restart.
TEST_P(ThreadsUploadRestartTest, RestartAtAStageBoundaryMakesExactlyOneThread)
{
    const int completedStages = GetParam();
    const char* stall[] = {"/sign-upload", "/v2/jobs/transcribe", "/v2/threads"};
    start();
    audio::AudioTrack track = recording();
    if (completedStages < 3)
        fault(stall[completedStages], A::hang());
    manager->enqueue(track);
    scheduler.advance(10ms);
    auto stored = storedQueue();
    ASSERT_EQ(stored.size(), completedStages < 3 ? 1u : 0u);
    EXPECT_EQ(exists(track), completedStages < 3);
    if (completedStages == 3)
        return;
    if (completedStages > 0) {
        // The stored stage equals the count of completed stages cast to UploadStage.
        ASSERT_EQ(stored.front().completedStage, static_cast<UploadStage>(completedStages));
    }

    restart();
    // Dropping the remaining hang lets the restarted manager's requests be answered. Within 61 s
    // everything finishes with one PUT, and the file and stored queue are gone.
    faults.clear();
    scheduler.advance(61s);
    // A thread request that never got its answer is sent again; only one is ever answered.
    EXPECT_EQ(count("/v2/threads"), completedStages == 2 ? 2u : 1u);
    EXPECT_EQ(puts(), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(storedQueue().empty());
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ThreadsUploadRestartTest, testing::Values(0, 1, 2, 3));

// An item stored with uploadThread done and both its key and job kept needs no request. Loading
// deletes its file and clears the stored queue.
TEST_F(ThreadsUploadManagerTest, StoredItemWhoseThreadWasCreatedIsDoneWithoutASecondThread)
{
    audio::AudioTrack track = recording();
    UploadItem item = UploadItem::make(track, scheduler.wallNow());
    item.remoteKey = "key";
    item.transcribeJob = ApiTranscribeJob{"job", ApiTranscribeJob::State::processing, {}, {}, {}, {}, {}};
    item.completedStage = UploadStage::uploadThread;
    storage->set(std::vector<UploadItem>{item}, ThreadsUploadManager::queueStorageKey);
    start();
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(storedQueue().empty());
}

// One stored record: the stage it claims done, the key and job it kept, and the exact request
// paths expected after a start.
struct ResumeCase {
    const char* name;
    std::optional<UploadStage> completed;
    std::optional<std::string> remoteKey;
    bool job;
    std::vector<std::string> calls;
};

class ThreadsUploadResumeTest : public ThreadsUploadManagerTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ThreadsUploadResumeTest, StoredItemResumesWhereItsKeptResultsAllow)
{
    const ResumeCase& c = GetParam();
    audio::AudioTrack track = recording();
    UploadItem item = UploadItem::make(track, scheduler.wallNow());
    item.completedStage = c.completed;
    item.remoteKey = c.remoteKey;
    if (c.job)
        item.transcribeJob = ApiTranscribeJob{"stored-job", ApiTranscribeJob::State::processing, {}, {}, {}, {}, {}};
    storage->set(std::vector<UploadItem>{item}, ThreadsUploadManager::queueStorageKey);
    start();
    settle();
    // The request list shows which stages were redone. Whatever the record claimed, the thread
    // sent has a non-empty key and job id.
    ASSERT_EQ(paths(), c.calls);
    const auto& thread = http.requests().back().request.parameters.value();
    EXPECT_FALSE(thread["json"]["sourceContent"]["content"]["remoteKey"].get<std::string>().empty());
    EXPECT_FALSE(thread["json"]["transcript"]["content"]["jobId"].get<std::string>().empty());
    EXPECT_FALSE(exists(track));
}

// A stage counts as done only if its result was kept. A completed upload without a key uploads
// again, and a transcribe without a job transcribes again. A claimed thread whose key or job is
// missing redoes from the first missing result.
INSTANTIATE_TEST_SUITE_P(
    Stored, ThreadsUploadResumeTest,
    testing::Values(
        ResumeCase{"UploadedWithKey", UploadStage::getRemoteKey, "stored-key", false,
                   {"/v2/jobs/transcribe", "/v2/threads"}},
        ResumeCase{"UploadedWithoutKey", UploadStage::getRemoteKey, std::nullopt, false,
                   {"/v2/storage/sign-upload", "/put/1", "/v2/jobs/transcribe", "/v2/threads"}},
        ResumeCase{"TranscribedWithJob", UploadStage::startTranscribeJob, "stored-key", true, {"/v2/threads"}},
        ResumeCase{"TranscribedWithoutJob", UploadStage::startTranscribeJob, "stored-key", false,
                   {"/v2/jobs/transcribe", "/v2/threads"}},
        // A record that claims its thread but lacks what the thread is made from is not done:
        // its recording stays until a thread exists.
        ResumeCase{"ThreadClaimedWithoutJob", UploadStage::uploadThread, "stored-key", false,
                   {"/v2/jobs/transcribe", "/v2/threads"}},
        ResumeCase{"ThreadClaimedWithoutKey", UploadStage::uploadThread, std::nullopt, true,
                   {"/v2/storage/sign-upload", "/put/1", "/v2/jobs/transcribe", "/v2/threads"}}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

// Three stored items: one whose path leads out of the store, one whose file was deleted, and one
// kept. Only the kept item loads, and the stored queue is rewritten to it without a notification.
// The outside path is written to the remote log, and the file outside the store is still there
// after processing.
TEST_F(ThreadsUploadManagerTest, LoadDropsMissingFilesAndPathsOutsideTheStore)
{
    audio::AudioTrack kept = recording(), missing = recording();
    std::remove(files.fullPath(missing.path)->c_str());
    std::string outsideFile = dir.file("outside.ogg");
    std::ofstream(outsideFile) << "secret";
    audio::AudioTrack outside = audio::AudioTrack::make(1.0, {"/../outside", "ogg"});
    std::vector<UploadItem> items{UploadItem::make(outside, scheduler.wallNow()),
                                  UploadItem::make(missing, scheduler.wallNow()),
                                  UploadItem::make(kept, scheduler.wallNow())};
    storage->set(items, ThreadsUploadManager::queueStorageKey);
    startHeld();
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().front().audioTrack, kept);
    EXPECT_EQ(storedQueue().size(), 1u);
    EXPECT_EQ(notifications, 0);
    EXPECT_NE(foundation::Debug::shared().remoteLog().find("/../outside"), std::string::npos);
    manager->setProcessingAllowed(true);
    settle();
    EXPECT_TRUE(std::ifstream(outsideFile).good());
    EXPECT_EQ(puts(), 1u);
}

// A damaged queue loses no recording: unreadable records are reported with their reason, the
// store's file is kept as it was, and every recording no item refers to is queued again with its
// duration from the file. The recorder's file in progress and files that are no recording stay.
TEST_F(ThreadsUploadManagerTest, ADamagedQueueLosesNoRecording)
{
    // Three recordings are valid four-second Opus files, next to the recorder's own file in
    // progress and a file that is not Opus. Record 2 gets a string retry count and record 3 loses
    // createdAt, so both become unreadable.
    const foundation::StoragePath good{"/1.5", "ogg"}, wrongType{"/2.5", "ogg"}, missingKey{"/3.5", "ogg"};
    for (const auto& path : {good, wrongType, missingKey})
        opusRecording(path, 4.0);
    opusRecording(audio::AudioRecorder::storagePath, 4.0);
    std::ofstream(*files.fullPath({"/4.5", "ogg"})) << "not an Opus file";

    foundation::PlistArray records;
    for (const auto& path : {good, wrongType, missingKey})
        records.push_back(UploadItem::make(audio::AudioTrack::make(4.0, path), scheduler.wallNow()).toStorable());
    foundation::PlistDict wrong = *records[1].asDict();
    wrong["retryCount"] = "two";
    records[1] = wrong;
    foundation::PlistDict missing = *records[2].asDict();
    missing.erase("createdAt");
    records[2] = missing;
    storage->setStorable(records, ThreadsUploadManager::queueStorageKey);
    storage->flush();
    // The raw store file is read before reopening, so the copy set aside at load can be compared
    // byte for byte.
    const std::string original = [&] {
        std::ifstream in(dir.file("xStorage.xstore"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    openStores();

    testing::internal::CaptureStdout();
    startHeld();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("dropped record 2 of 3, which cannot be read: \"retryCount\" is missing or not an integer"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("dropped record 3 of 3, which cannot be read: \"createdAt\" is missing or not a number"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("left alone a file that is not a recording: /4.5.ogg"), std::string::npos) << printed;

    // The copy set aside is named after the store file plus a stamp from the scheduler's wall
    // clock, and must hold the original bytes.
    std::ifstream copy(dir.file("xStorage.xstore.unreadable-queue-20260101-000000"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), original);

    std::vector<foundation::StoragePath> queued;
    for (const UploadItem& item : manager->queue()) {
        queued.push_back(item.audioTrack.path);
        EXPECT_NEAR(item.audioTrack.duration, 4.0, 0.05);
    }
    // The two unreadable records' recordings come back from the folder with durations read from
    // the files, within 0.05 s of 4. All three end up queued in this order and stored again, while
    // the recorder's file stays untouched.
    EXPECT_EQ(queued, (std::vector<foundation::StoragePath>{good, wrongType, missingKey}));
    EXPECT_EQ(storedQueue().size(), 3u);
    EXPECT_TRUE(std::ifstream(*files.fullPath(audio::AudioRecorder::storagePath)).good());
}

// A store that had to be set aside whole, or a queue that is no list, leaves the recordings to
// be found in the folder.
TEST_F(ThreadsUploadManagerTest, RecordingsOfALostQueueAreQueuedAgain)
{
    const foundation::StoragePath path{"/1.5", "ogg"};
    opusRecording(path, 4.0);
    // The same recording must be found again after each kind of damage: a store file that cannot
    // be read at all, or a queue key holding a dictionary instead of a list.
    for (const char* damage : {"set aside", "not a list"}) {
        SCOPED_TRACE(damage);
        // The manager goes first. For the set-aside case the store is closed too, and its file is
        // overwritten with bytes that cannot be read as a store.
        manager.reset();
        if (std::string(damage) == "set aside") {
            storage.reset();
            std::ofstream(dir.file("xStorage.xstore"), std::ios::binary) << "bplist00 cut short";
        } else {
            storage->setStorable(foundation::PlistDict{{"not", "a list"}}, ThreadsUploadManager::queueStorageKey);
            storage->flush();
        }
        openStores();
        testing::internal::CaptureStdout();
        startHeld();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(manager->queue().size(), 1u);
        EXPECT_EQ(manager->queue().front().audioTrack.path, path);
        EXPECT_EQ(storedQueue().size(), 1u);
    }
}

// The older item was paused five seconds before the restart, and the restored recording is
// enqueued in the same turn as the new manager's creation. Both are processed, the older first:
// the first thread request carries the older recording's duration.
TEST_F(ThreadsUploadManagerTest, StartWithAPausedQueueAndARestoredRecordingRunsOneTaskOldestFirst)
{
    start();
    fault("/sign-upload", A::json(500, "{}"));
    audio::AudioTrack older = recording();
    manager->enqueue(older);
    settle();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    scheduler.advance(5s);

    restart();
    audio::AudioTrack restored = recording();
    manager->enqueue(restored); // same turn as creation
    settle();
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_FALSE(exists(older));
    EXPECT_FALSE(exists(restored));
    const auto& firstThread = *std::find_if(http.requests().begin(), http.requests().end(), [](const auto& r) {
        return r.request.url.find("/v2/threads") != std::string::npos;
    });
    EXPECT_EQ(firstThread.request.parameters.value()["json"]["sourceContent"]["content"]["duration"], older.duration);
}


// Every attempt at a recording's thread, after a lost answer, a Retry or a restart, carries the
// one local id the recording was queued with, so the server can answer a repeat with the thread
// it already made.
TEST_F(ThreadsUploadManagerTest, EveryThreadAttemptCarriesTheRecordingsLocalId)
{
    // The first thread request hangs past the timeout, the Retry gets 503, and the attempt after
    // the restart succeeds. All three carry the local id stored at enqueue.
    start();
    settle();
    fault("/v2/threads", A::hang());
    fault("/v2/threads", A::json(503, "{}"));
    manager->enqueue(recording());
    ASSERT_EQ(manager->queue().size(), 1u);
    const std::string localId = manager->queue().front().localId;
    const std::vector<UploadItem> stored = storedQueue();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().localId, localId);
    scheduler.advance(61s);
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused) << "the answer never came";
    manager->resume();
    settle();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    restart();
    settle();
    ASSERT_TRUE(manager->queue().empty());

    std::vector<std::string> sent;
    for (const auto& r : http.requests())
        if (test::endsWith(r.request.url, "/v2/threads"))
            sent.push_back(r.request.parameters.value()["localId"]);
    EXPECT_EQ(sent, (std::vector<std::string>(3, localId)));
}

// A queue stored before items kept a local id: each item gets one at load and it is stored at
// once, so the attempt after a further restart sends the same one.
TEST_F(ThreadsUploadManagerTest, StoredItemWithoutALocalIdGetsOneAndKeepsIt)
{
    // The stored record is made complete through transcribe, then has localId erased, like a queue
    // written before items kept one.
    UploadItem item = UploadItem::make(recording(), scheduler.wallNow());
    item.remoteKey = "stored-key";
    item.completedStage = UploadStage::startTranscribeJob;
    item.transcribeJob = ApiTranscribeJob{"stored-job", ApiTranscribeJob::State::processing, {}, {}, {}, {}, {}};
    foundation::PlistDict old = *item.toStorable().asDict();
    old.erase("localId");
    storage->setStorable(foundation::PlistArray{old}, ThreadsUploadManager::queueStorageKey);
    fault("/v2/threads", A::hang());
    startHeld();
    ASSERT_EQ(manager->queue().size(), 1u);
    const std::string given = manager->queue().front().localId;
    EXPECT_FALSE(given.empty());
    const std::vector<UploadItem> stored = storedQueue();
    ASSERT_EQ(stored.size(), 1u) << "stored at load, before it is sent";
    EXPECT_EQ(stored.front().localId, given);
    manager->setProcessingAllowed(true);
    scheduler.advance(10ms);

    // The thread request never answered, so after the restart it is sent again with the same given
    // id, two sends in all.
    restart(); // killed while the thread request waited
    settle();
    std::vector<std::string> sent;
    for (const auto& r : http.requests())
        if (test::endsWith(r.request.url, "/v2/threads"))
            sent.push_back(r.request.parameters.value()["localId"]);
    EXPECT_EQ(sent, (std::vector<std::string>(2, given)));
}

// One transcribe refusal: the HTTP status, and whether the next attempt must upload the file
// again.
struct RefusalCase {
    const char* name;
    int status;
    bool uploadsAgain;
};

class ThreadsUploadTranscriptionRefusalTest : public ThreadsUploadManagerTest,
                                              public testing::WithParamInterface<RefusalCase> {};

// An upload whose answer said nothing useful may have left the server without the file: the
// transcription of its key is then refused with a 4xx, and the next attempt uploads again
// instead of asking for that key forever. Failures that say nothing about the file keep the key.
TEST_P(ThreadsUploadTranscriptionRefusalTest, ARefusedFileKeyIsUploadedAgainOnTheNextAttempt)
{
    const RefusalCase& c = GetParam();
    start();
    // 400, 403 and 404 drop the kept key, so the resume uploads again. 401, 429 and 503 keep it,
    // so the resume goes straight to transcribe with no PUT. Each refusal counts one retry either
    // way.
    fault("/v2/jobs/transcribe", A::json(c.status, R"({"error":{"message":"no uploaded file under fileKey"}})"));
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    EXPECT_EQ(failedRetryCounts(), (std::vector<std::int64_t>{0})) << "counted like any failure";
    std::vector<UploadItem> stored = storedQueue();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().retryCount, 1);
    EXPECT_EQ(stored.front().remoteKey.has_value(), !c.uploadsAgain);

    // Clearing the recorded requests makes puts() and the thread count cover only the retry.
    http.clearRequests();
    manager->resume();
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_EQ(puts(), c.uploadsAgain ? 1u : 0u);
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ThreadsUploadTranscriptionRefusalTest,
                         testing::Values(RefusalCase{"BadRequest", 400, true}, RefusalCase{"Forbidden", 403, true},
                                         RefusalCase{"NotFound", 404, true}, RefusalCase{"Unauthorized", 401, false},
                                         RefusalCase{"TooManyRequests", 429, false},
                                         RefusalCase{"Unavailable", 503, false}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Listeners of the queue's notifications may enqueue or retry from inside them, while the
// processing task is still finishing: the new work is still processed.
TEST_F(ThreadsUploadManagerTest, EnqueueFromTheLastNotificationIsProcessed)
{
    // The listener enqueues the second track once the run has reached idle with an empty queue and
    // one thread sent. The enqueue comes from inside that notification, while the processing task
    // is still finishing, and must still be processed.
    start();
    audio::AudioTrack first = recording(), second = recording();
    bool enqueued = false;
    QObject::connect(manager.get(), &ThreadsUploadManager::stateChanged, [&] {
        if (!enqueued && manager->state().kind == UploadState::Kind::idle && manager->queue().empty() &&
            count("/v2/threads") == 1) {
            enqueued = true;
            manager->enqueue(second);
        }
    });
    manager->enqueue(first);
    settle();
    ASSERT_TRUE(enqueued);
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);

    // Both notifications of the run's end reach a listener in turn; a second enqueue still works.
    audio::AudioTrack third = recording();
    manager->enqueue(third);
    settle();
    EXPECT_FALSE(exists(third));
}

TEST_F(ThreadsUploadManagerTest, RetryFromTheFailureNotificationIsProcessed)
{
    start();
    fault("/sign-upload", A::json(500, "{}"));
    bool retried = false;
    // The listener calls resume() from inside the pause's own notification. The single 500 answer
    // is used up, so the retry succeeds and the file is deleted.
    QObject::connect(manager.get(), &ThreadsUploadManager::stateChanged, [&] {
        if (!retried && manager->state().kind == UploadState::Kind::paused) {
            retried = true;
            manager->resume();
        }
    });
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    ASSERT_TRUE(retried);
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_FALSE(exists(track));
    EXPECT_EQ(count("/v2/threads"), 1u);
}

// The queue prints the thread answer and the failure it paused on: a few KB of each at most.
TEST_F(ThreadsUploadManagerTest, PrintedAnswersAndFailuresStayShort)
{
    // A one-megabyte failure message and a one-megabyte thread answer. Everything printed across
    // the failure and the success must stay under 32 KiB and still include the success line.
    const std::string pad(1'000'000, 'x');
    start();
    fault("/v2/jobs/transcribe", A::json(500, R"({"error":{"message":")" + pad + R"("}})"));
    fault("/v2/threads", A::json(200, R"({"id":"t","pad":")" + pad + R"("})"));
    manager->enqueue(recording());
    testing::internal::CaptureStdout();
    settle();
    manager->resume();
    settle();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_LT(printed.size(), 32'768u);
    EXPECT_NE(printed.find("Upload successful: "), std::string::npos);
}

} // namespace

namespace {

// The stored queue as the test writes it: records made from items, in order.
void storeItems(foundation::XStorageService& storage, const std::vector<UploadItem>& items)
{
    // Each item becomes its storable record, in order, and the list is set under the queue key.
    foundation::PlistArray records;
    for (const UploadItem& item : items)
        records.push_back(item.toStorable());
    storage.setStorable(records, ThreadsUploadManager::queueStorageKey);
}

// Counts newline characters, so a last line without one is not counted.
std::size_t linesOf(const std::string& text)
{
    return std::count(text.begin(), text.end(), '\n');
}

// A stage whose result could not be saved would be redone after a restart: the pass stops
// there, in sight, and goes on only once the store takes the result.
TEST_F(ThreadsUploadManagerTest, AStageWhoseResultCannotBeSavedPausesThePass)
{
    start();
    settle();
    audio::AudioTrack track = recording();
    // The sign-upload answer is delayed one second, and writes start failing within that second,
    // so the key it brings cannot be saved.
    fault("/v2/storage/sign-upload", A::json(200, R"({"fileKey":"k","uploadUrl":"http://127.0.0.1:9/put/1"})").after(1s));
    manager->enqueue(track);
    settle();
    ASSERT_EQ(count("/v2/storage/sign-upload"), 1u);
    // The failing store pauses the queue as queueNotSaved, with a printed line saying so, and
    // sends no failed event. A Retry while writes still fail pauses again without sending
    // anything.
    storage->failWrites = true;
    testing::internal::CaptureStdout();
    scheduler.advance(1s);
    settle();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(expectPausedUnsaved(printed));
    EXPECT_EQ(count("/v2/jobs/transcribe"), 0u) << "nothing is sent after a result that is not on disk";
    EXPECT_TRUE(failedRetryCounts().empty()) << "not the server's failure";

    // Once the store takes writes again, the Retry uses the key kept in memory: the file is not
    // put twice and the item finishes.
    manager->resume();
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::paused) << "still not saved: still nothing sent";
    EXPECT_EQ(count("/v2/jobs/transcribe"), 0u);

    storage->failWrites = false;
    manager->resume();
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_EQ(puts(), 1u) << "the upload whose key was kept in memory is not repeated";
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(storedQueue().empty());
}

// A store that cannot be written is found before anything of an item goes out: each start
// pauses with the local failure instead of sending an upload whose key could not be kept.
TEST_F(ThreadsUploadManagerTest, AStoreThatCannotBeWrittenPausesBeforeAnythingIsSent)
{
    // The item is stored and synced before writes begin to fail. On the first start and on a
    // restart alike, the manager pauses on queueNotSaved before any request goes out, and no retry
    // is counted.
    audio::AudioTrack track = recording();
    storeItems(*storage, {UploadItem::make(track, scheduler.wallNow())});
    storage->sync();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        run == 0 ? start() : restart();
        storage->failWrites = true;
        testing::internal::CaptureStdout();
        settle();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NO_FATAL_FAILURE(expectPausedUnsaved(printed));
        EXPECT_TRUE(http.requests().empty());
    }
    EXPECT_TRUE(failedRetryCounts().empty()) << "not the server's failure";

    storage->failWrites = false;
    manager->resume();
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_EQ(puts(), 1u);
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(storedQueue().empty());
}

// Whether the recording disappears while its sign-upload answer is pending, or while the queue is
// paused after a 503.
struct GoneCase {
    const char* name;
    bool duringUpload; // else while the queue waits for Retry
};

class ThreadsUploadGoneRecordingTest : public ThreadsUploadManagerTest, public testing::WithParamInterface<GoneCase> {};

// A recording removed by hand while the app runs: its item is dropped with a line in the log, as
// at a start, and the queue goes on with the next one instead of pausing on it for good.
TEST_P(ThreadsUploadGoneRecordingTest, ItsItemIsDroppedAndTheQueueGoesOn)
{
    start();
    settle();
    // During upload, the sign-upload answer is delayed so the file can be removed before the PUT.
    // Otherwise the 503 pauses the queue, and the file is removed before the Retry.
    if (GetParam().duringUpload)
        fault("/v2/storage/sign-upload", A::json(200, R"({"fileKey":"k","uploadUrl":"http://127.0.0.1:9/put/1"})").after(1s));
    else
        fault("/v2/storage/sign-upload", A::json(503, ""));
    audio::AudioTrack gone = recording(), next = recording();
    manager->enqueue(gone);
    manager->enqueue(next);
    settle();
    ASSERT_EQ(count("/v2/storage/sign-upload"), 1u);
    ASSERT_TRUE(std::filesystem::remove(*files.fullPath(gone.path)));
    const std::string goneId = manager->queue().front().id;
    // Records whether, at any change notification, the gone item was still shown as current after
    // it had left the queue.
    bool shownWhileDropped = false;
    QObject::connect(manager.get(), &ThreadsUploadManager::changed, [&] {
        const auto& queue = manager->queue();
        shownWhileDropped = shownWhileDropped ||
                            (manager->currentItem() && manager->currentItem()->id == goneId &&
                             std::none_of(queue.begin(), queue.end(), [&](const UploadItem& i) { return i.id == goneId; }));
    });
    testing::internal::CaptureStdout();
    if (GetParam().duringUpload) {
        scheduler.advance(1s);
    } else {
        ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
        manager->resume();
    }
    settle();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("dropped an item whose recording is gone: /1.ogg"), std::string::npos) << printed;
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(storedQueue().empty());
    // The second sign-upload belongs to the next recording. The gone one is dropped without a new
    // upload address, and the next one goes through.
    EXPECT_EQ(count("/v2/storage/sign-upload"), 2u) << "no new address for the recording that is gone";
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(next));
    EXPECT_FALSE(shownWhileDropped) << "a dropped item is shown as the one in work";
}

INSTANTIATE_TEST_SUITE_P(When, ThreadsUploadGoneRecordingTest,
                         testing::Values(GoneCase{"WhileItWaits", false}, GoneCase{"DuringItsUpload", true}),
                         [](const testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// A recording whose thread exists but that cannot be deleted keeps its item, done: a restart
// does not send it again, and "Deleted audio file" is printed only once it is gone.
TEST_F(ThreadsUploadManagerTest, ADeletionIsReportedOnlyWhenItHappened)
{
    start();
    settle();
    const foundation::StoragePath path{"/1.5", "ogg"};
    opusRecording(path, 4.0);
    // Deletes are made to fail, so the thread is made but the recording cannot be removed. The
    // item stays stored with uploadThread done, and the queue pauses on recordingNotDeleted.
    queueFiles.failDeletes = true;
    manager->enqueue(audio::AudioTrack::make(4.0, path));
    testing::internal::CaptureStdout();
    settle();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Could not delete"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Deleted audio file"), std::string::npos) << printed;
    ASSERT_EQ(manager->state().kind, UploadState::Kind::paused);
    EXPECT_EQ(std::get<LocalFailure>(pausedWith()).kind, LocalFailure::Kind::recordingNotDeleted);
    const std::vector<UploadItem> stored = storedQueue();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().completedStage, UploadStage::uploadThread);

    // The restart finds the item done, so no second thread or PUT is sent. Once deletes work, the
    // Retry removes the file and prints the deletion.
    restart();
    settle();
    EXPECT_EQ(count("/v2/threads"), 1u) << "the recording is not sent again";
    EXPECT_EQ(puts(), 1u);

    queueFiles.failDeletes = false;
    manager->resume();
    testing::internal::CaptureStdout();
    settle();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Deleted audio file: /1.5"), std::string::npos) << printed;
    EXPECT_FALSE(std::ifstream(*files.fullPath(path)).good());
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(storedQueue().empty());
    EXPECT_EQ(count("/v2/threads"), 1u);
}

// Two stored items that name one recording: the first is kept, the second only logged, and the
// recording goes out once without a pause.
TEST_F(ThreadsUploadManagerTest, TwoStoredItemsNamingOneRecordingLoadAsOne)
{
    // Two stored records share one path but have different track ids. The first is kept, the
    // second is logged as naming an earlier item's recording, and the stored queue is rewritten to
    // one record.
    audio::AudioTrack track = recording();
    audio::AudioTrack sameFile = audio::AudioTrack::make(track.duration, track.path);
    storeItems(*storage, {UploadItem::make(track, scheduler.wallNow()), UploadItem::make(sameFile, scheduler.wallNow())});
    testing::internal::CaptureStdout();
    startHeld();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().front().audioTrack.id, track.id);
    EXPECT_NE(printed.find("record 2 of 2, which names the recording of an earlier item"), std::string::npos) << printed;
    EXPECT_EQ(storedQueue().size(), 1u);

    manager->setProcessingAllowed(true);
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
}

// A recording held for one account and also named in the queue of another stays held: it never
// goes out for the account that owns the queue.
TEST_F(ThreadsUploadManagerTest, ARecordingHeldForOneAccountAndQueuedForAnotherStaysHeld)
{
    // The owner key names account B, while the held list keeps the same recording for account A.
    // The queue's item for it is dropped, the recording stays held for A, and nothing is sent even
    // once processing is allowed.
    audio::AudioTrack track = recording();
    storage->set(std::string("B"), ThreadsUploadManager::ownerStorageKey);
    storage->setStorable(foundation::PlistArray{HeldItem{"A", UploadItem::make(track, scheduler.wallNow())}.toStorable()},
                         ThreadsUploadManager::heldStorageKey);
    storeItems(*storage, {UploadItem::make(track, scheduler.wallNow())});
    startHeld();
    EXPECT_TRUE(manager->queue().empty());
    ASSERT_EQ(manager->heldItems().size(), 1u);
    EXPECT_EQ(manager->heldItems().front().accountId, "A");
    EXPECT_EQ(manager->heldItems().front().item.audioTrack.id, track.id);
    EXPECT_TRUE(storedQueue().empty());

    manager->setProcessingAllowed(true);
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(exists(track));
}

// One stored duration that no recording can have, and whether the file on disk is a real Opus
// recording.
struct DurationCase {
    const char* name;
    double stored;
    bool opusFile;
};

class ThreadsUploadDurationTest : public ThreadsUploadManagerTest, public testing::WithParamInterface<DurationCase> {};

// A stored duration that is no recording's is taken from the file, as a restored recording's
// is; a file that gives none leaves the item out and the file where it is.
TEST_P(ThreadsUploadDurationTest, AStoredDurationThatIsNoRecordingsIsTakenFromTheFile)
{
    const DurationCase& c = GetParam();
    const foundation::StoragePath path{"/1.5", "ogg"};
    // A real Opus file gives its own duration, about 4 s, which is logged and sent as fileDuration
    // to transcribe. A file that is not Opus leaves the item out, sends nothing and keeps the
    // file.
    if (c.opusFile)
        opusRecording(path, 4.0);
    else
        std::ofstream(*files.fullPath(path)) << "not an Opus file";
    storeItems(*storage, {UploadItem::make(audio::AudioTrack::make(c.stored, path), scheduler.wallNow())});
    testing::internal::CaptureStdout();
    startHeld();
    const std::string printed = testing::internal::GetCapturedStdout();
    manager->setProcessingAllowed(true);
    settle();

    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    if (!c.opusFile) {
        EXPECT_NE(printed.find("is no recording's and whose file gives none"), std::string::npos) << printed;
        EXPECT_TRUE(http.requests().empty());
        EXPECT_TRUE(std::ifstream(*files.fullPath(path)).good());
        EXPECT_TRUE(storedQueue().empty());
        return;
    }
    EXPECT_NE(printed.find("its recording /1.5.ogg lasts"), std::string::npos) << printed;
    ASSERT_EQ(count("/v2/jobs/transcribe"), 1u);
    for (const auto& sent : http.requests()) {
        if (test::endsWith(sent.request.url, "/v2/jobs/transcribe")) {
            EXPECT_NEAR(sent.request.parameters.value()["fileDuration"].get<double>(), 4.0, 0.05);
        }
    }
    EXPECT_EQ(count("/v2/threads"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Durations, ThreadsUploadDurationTest,
                         testing::Values(DurationCase{"NotANumber", std::nan(""), true},
                                         DurationCase{"Negative", -5.0, true},
                                         DurationCase{"Infinite", INFINITY, true},
                                         DurationCase{"NotANumberWithoutOpusFile", std::nan(""), false}),
                         [](const testing::TestParamInfo<DurationCase>& info) { return info.param.name; });

// A damaged store of many unreadable records costs a few lines of log, not one per record.
TEST_F(ThreadsUploadManagerTest, ADamagedStoreIsLoggedInAFewLines)
{
    audio::AudioTrack good = recording();
    // 10,000 records that are plain strings, not dictionaries, then one good item. The log names
    // the first StoredQueue::namedDrops drops and sums up the rest in one line: 10,000 minus 9995
    // shows five named. Only the good item loads.
    foundation::PlistArray records(10'000, foundation::PlistValue(std::string("damaged")));
    records.push_back(UploadItem::make(good, scheduler.wallNow()).toStorable());
    storage->setStorable(records, ThreadsUploadManager::queueStorageKey);
    testing::internal::CaptureStdout();
    startHeld();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_LE(linesOf(printed), StoredQueue::namedDrops + 2) << printed.substr(0, 2000);
    EXPECT_NE(printed.find("dropped record 1 of 10001, which cannot be read: not a dictionary"), std::string::npos);
    EXPECT_NE(printed.find("9995 more drops and repairs like these are not listed"), std::string::npos) << printed;
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().front().audioTrack.id, good.id);
}

// The stored queue is read off the main thread, which goes on meanwhile; a quit before it is
// taken in still keeps it, with what was enqueued meanwhile.
TEST_F(ThreadsUploadManagerTest, TheStoredQueueIsReadOffTheMainThread)
{
    // The fake file store holds its listings, so the load stays blocked on a thread other than the
    // test's. Meanwhile an item is enqueued and the manager destroyed before the load is taken in.
    // The stored queue must then hold the stored item followed by the enqueued one.
    audio::AudioTrack stored = recording(), enqueued = recording();
    storeItems(*storage, {UploadItem::make(stored, scheduler.wallNow())});
    storage->flush();
    queueFiles.holdListings();
    auto reading = std::make_unique<ThreadsUploadManager>(api, queueFiles, *storage, *audioStorage, events, scheduler);
    EXPECT_NE(queueFiles.waitForListing(), std::this_thread::get_id());
    EXPECT_FALSE(reading->isLoaded());
    reading->enqueue(enqueued);
    queueFiles.release();
    reading.reset();

    std::vector<std::string> kept;
    for (const UploadItem& item : storedQueue())
        kept.push_back(item.audioTrack.id);
    EXPECT_EQ(kept, (std::vector<std::string>{stored.id, enqueued.id}));
}

} // namespace
