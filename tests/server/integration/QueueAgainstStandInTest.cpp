#include "StandInClientFixture.h"

#include <sys/mount.h>

#include <filesystem>

using namespace murmurix;
using namespace murmurix::server;
using test::QueueAgainstStandIn;
using test::waitFor;

namespace {

using QueueAgainstStandInTest = QueueAgainstStandIn;

/// Makes a folder read-only while it lives, as a read-only file system does: root writes
/// through a folder's permissions, but not through a read-only mount.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(std::string folder) : folder_(std::move(folder))
    {
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounted_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            lift();
    }
    ~ReadOnlyMount() { lift(); }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool active() const { return mounted_; }
    void lift()
    {
        if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) == 0)
            mounted_ = false;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(QueueAgainstStandInTest, RecordingsBecomeThreadsWithTheirUploadedFiles)
{
    std::vector<audio::AudioTrack> tracks{recording(5000), recording(7000), recording(9000)};
    for (const auto& track : tracks)
        manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));

    nlohmann::json server = state();
    ASSERT_EQ(server["uploads"].size(), 3u);
    ASSERT_EQ(server["threads"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(server["uploads"][i]["size"], 5000 + 2000 * int(i));
        EXPECT_EQ(server["threads"][i]["remoteKey"], server["uploads"][i]["fileKey"]);
        EXPECT_EQ(server["threads"][i]["jobId"], server["jobs"][i]["id"]);
        EXPECT_FALSE(exists(tracks[i]));
    }
    EXPECT_EQ(events.completed, 3);
    EXPECT_EQ(events.failed, 0);
}

// A quit after each stage (the next one is refused, so the queue pauses there), then a start
// over the same store: one thread per recording, and the file lives until its thread exists.
class QueueRestartAgainstStandInTest : public QueueAgainstStandIn, public testing::WithParamInterface<int> {};

TEST_P(QueueRestartAgainstStandInTest, RestartAfterEachStageMakesOneThread)
{
    const char* next[] = {"/v2/storage/sign-upload", "/v2/jobs/transcribe", "/v2/threads"};
    const int completedStages = GetParam();
    injectFault({{"path", next[completedStages]}, {"kind", "status"}, {"status", 503}});
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    EXPECT_TRUE(exists(track));
    EXPECT_TRUE(state()["threads"].empty());

    restart();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    nlohmann::json server = state();
    ASSERT_EQ(server["threads"].size(), 1u);
    ASSERT_EQ(server["uploads"].size(), 1u) << "the file is uploaded once";
    EXPECT_EQ(server["threads"][0]["remoteKey"], server["uploads"][0]["fileKey"]);
    EXPECT_FALSE(exists(track));
}

INSTANTIATE_TEST_SUITE_P(Stages, QueueRestartAgainstStandInTest, testing::Values(0, 1, 2));

TEST_F(QueueAgainstStandInTest, InjectedFaultsNeverLoseARecording)
{
    const nlohmann::json faults[] = {
        {{"path", "/upload/*"}, {"kind", "drop"}},
        {{"path", "/v2/storage/sign-upload"}, {"kind", "malformed"}},
        {{"path", "/upload/*"}, {"kind", "status"}, {"status", 500}},
        {{"path", "/v2/jobs/transcribe"}, {"kind", "status"}, {"status", 502}, {"count", 2}},
        {{"path", "/v2/jobs/transcribe"}, {"kind", "empty"}},
        {{"path", "/v2/threads"}, {"kind", "drop"}},
        {{"path", "/v2/threads"}, {"kind", "status"}, {"status", 401}, {"body", R"({"error":{"message":"no"}})"}},
        {{"path", "/v2/threads"}, {"kind", "malformed"}, {"status", 500}},
    };
    for (const auto& fault : faults)
        injectFault(fault);
    std::vector<audio::AudioTrack> tracks{recording(), recording(), recording()};
    for (const auto& track : tracks)
        manager->enqueue(track);

    int retries = 0;
    ASSERT_TRUE(waitFor([&] {
        if (paused()) {
            // Every recording is either still on disk or already a thread.
            std::size_t onDisk = std::count_if(tracks.begin(), tracks.end(), [&](const auto& t) { return exists(t); });
            EXPECT_EQ(onDisk + state()["threads"].size(), tracks.size());
            ++retries;
            manager->resume();
        }
        return idleAndEmpty();
    }));
    EXPECT_EQ(retries, 9) << "one pause per injected failure";
    EXPECT_EQ(events.failed, 9);
    std::map<std::string, int> threads = threadsPerKey();
    EXPECT_EQ(threads.size(), 3u);
    for (const auto& [key, n] : threads)
        EXPECT_EQ(n, 1) << key;
    for (const auto& track : tracks)
        EXPECT_FALSE(exists(track));
    EXPECT_EQ(events.completed, 3);
}

struct StatedErrorCase {
    const char* name;
    const char* path;
    const char* body; // otherwise a usable answer of that stage
};

class QueueStatedErrorAgainstStandInTest : public QueueAgainstStandIn,
                                           public testing::WithParamInterface<StatedErrorCase> {};

// A stage answered 200 with the API's error in its body failed: the queue pauses with the
// server's message and keeps the recording, and the Retry makes its one thread.
TEST_P(QueueStatedErrorAgainstStandInTest, ASuccessThatStatesAnErrorPausesAndKeepsTheRecording)
{
    const StatedErrorCase& c = GetParam();
    injectFault({{"path", c.path}, {"kind", "status"}, {"status", 200}, {"body", c.body}});
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    const auto* error = std::get_if<ApiError>(&*manager->state().error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->details(), "quota exceeded");
    EXPECT_TRUE(exists(track));
    EXPECT_TRUE(state()["threads"].empty());
    EXPECT_EQ(events.failed, 1);

    manager->resume();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    const nlohmann::json server = state();
    ASSERT_EQ(server["threads"].size(), 1u);
    EXPECT_EQ(server["threads"][0]["remoteKey"], server["uploads"].back()["fileKey"]);
    EXPECT_FALSE(exists(track));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, QueueStatedErrorAgainstStandInTest,
    testing::Values(
        StatedErrorCase{"SignUpload", "/v2/storage/sign-upload",
                        R"({"fileKey":"k","uploadUrl":"https://storage.example/k","error":{"message":"quota exceeded"}})"},
        StatedErrorCase{"Transcription", "/v2/jobs/transcribe",
                        R"({"id":"job","state":"processing","error":{"message":"quota exceeded"}})"},
        StatedErrorCase{"Thread", "/v2/threads", R"({"error":{"message":"quota exceeded"}})"}),
    [](const testing::TestParamInfo<StatedErrorCase>& info) { return info.param.name; });

// A start on a data folder that cannot be written pauses before it sends anything, and sends
// the recording once the folder can be written again.
TEST_F(QueueAgainstStandInTest, OnAReadOnlyDataFolderNothingIsSentUntilTheQueueCanBeSaved)
{
    closeQueue();
    audio::AudioTrack track = recording();
    storeQueueOf(track);
    ReadOnlyMount readOnly(dir.path());
    if (!readOnly.active())
        GTEST_SKIP() << "mounting the data folder read-only needs root";
    openQueue();
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    const auto* local = std::get_if<LocalFailure>(&*manager->state().error);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->kind, LocalFailure::Kind::queueNotSaved);
    EXPECT_EQ(requestsTo("/v2/storage/sign-upload"), 0);
    EXPECT_TRUE(state()["uploads"].empty());
    closeQueue();

    readOnly.lift();
    openQueue();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    const nlohmann::json server = state();
    EXPECT_EQ(server["uploads"].size(), 1u);
    EXPECT_EQ(server["threads"].size(), 1u);
    EXPECT_FALSE(exists(track));
}

// A recording removed by hand while its item waits is dropped at the Retry, and the next one
// goes out.
TEST_F(QueueAgainstStandInTest, ARecordingRemovedByHandIsDroppedAndTheNextGoesOut)
{
    injectFault({{"path", "/v2/storage/sign-upload"}, {"kind", "status"}, {"status", 503}});
    audio::AudioTrack gone = recording(), next = recording(6000);
    manager->enqueue(gone);
    manager->enqueue(next);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    ASSERT_TRUE(std::filesystem::remove(*files.fullPath(gone.path)));

    manager->resume();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    const nlohmann::json server = state();
    EXPECT_EQ(requestsTo("/v2/storage/sign-upload"), 2);
    ASSERT_EQ(server["uploads"].size(), 1u);
    EXPECT_EQ(server["uploads"][0]["size"], 6000);
    EXPECT_EQ(server["threads"].size(), 1u);
    EXPECT_FALSE(exists(next));
}

// A server that hands out an address outside https (here a local file) gets nothing: the item
// pauses with the recording kept, and nothing is written there.
TEST_F(QueueAgainstStandInTest, AnUploadAddressOutsideHttpsIsRefused)
{
    const std::string target = dir.file("written-by-upload.ogg");
    injectFault({{"path", "/v2/storage/sign-upload"},
                 {"kind", "status"},
                 {"status", 200},
                 {"body", nlohmann::json{{"fileKey", "k"}, {"uploadUrl", "file://localhost" + target}}.dump()}});
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    EXPECT_EQ(std::get<ApiError>(*manager->state().error).kind(), ApiError::Kind::parsingFailed);
    EXPECT_TRUE(exists(track));
    EXPECT_FALSE(std::ifstream(target).good());

    manager->resume();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    EXPECT_EQ(state()["threads"].size(), 1u);
}

} // namespace
