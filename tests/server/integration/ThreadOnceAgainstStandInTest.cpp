#include "StandInClientFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::QueueAgainstStandIn;
using test::waitFor;

namespace {

constexpr int threadDelayMs = 120'000;

// Whatever happens to the answer of a thread request, a recording ends as exactly one thread.
class ThreadOnceAgainstStandInTest : public QueueAgainstStandIn {
protected:
    void injectThreadDelay() { injectFault({{"path", "/v2/threads"}, {"kind", "delay"}, {"delayMs", threadDelayMs}}); }
    /// The stand-in takes a fault off its table when the request it applies to arrives.
    bool threadRequestWaits() { return state()["faults"].empty(); }
    /// Lets the stand-in handle the held thread request; its asker is gone by then.
    void answerHeldRequest()
    {
        serverClock.advance(std::chrono::milliseconds(threadDelayMs));
        ASSERT_TRUE(waitFor([&] { return state()["threads"].size() == 1; }));
    }
    void expectOneThread()
    {
        const nlohmann::json server = state();
        ASSERT_EQ(server["threads"].size(), 1u);
        EXPECT_EQ(server["threads"][0]["remoteKey"], server["uploads"][0]["fileKey"]);
        EXPECT_EQ(server["uploads"].size(), 1u);
    }
};

TEST_F(ThreadOnceAgainstStandInTest, AThreadAnswerSlowerThanTheClientTimeoutEndsAsOneThread)
{
    closeQueue();
    runtime::VirtualScheduler clientClock;
    http::QtHttpClient client(clientClock, http::HttpClient::defaultTimeout);
    api = std::make_unique<ApiServiceBase>(client, tokens, clientClock, ApiServiceConfig::local,
                                           ApiServiceBase::Options{server->baseUrl().toStdString(), {}});
    openQueue();

    injectThreadDelay();
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return threadRequestWaits(); }));
    clientClock.advance(http::HttpClient::defaultTimeout);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    EXPECT_EQ(std::get<ApiError>(*manager->state().error).kind(), ApiError::Kind::notConnected);
    answerHeldRequest();

    manager->resume();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    expectOneThread();
    EXPECT_FALSE(exists(track));
    closeQueue(); // before the client it uses
}

// The queue runs in a child process that is killed while its thread request waits; the next
// start sends the request again.
TEST_F(ThreadOnceAgainstStandInTest, AProcessKilledWhileItsThreadRequestWaitsEndsAsOneThread)
{
    closeQueue();
    audio::AudioTrack track = recording();
    storeQueueOf(track);
    injectThreadDelay();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MURMURIX_QUEUE_CHILD_DIR", QString::fromStdString(dir.path()));
    environment.insert("MURMURIX_QUEUE_CHILD_BASE", server->baseUrl());
    environment.insert("MURMURIX_QUEUE_CHILD_TOKEN", QString::fromStdString(*tokens.authToken()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=QueueChild.DISABLED_RunsTheStoredQueue"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return threadRequestWaits(); }));
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    answerHeldRequest();

    openQueue();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    expectOneThread();
    EXPECT_FALSE(exists(track));
}

// An upload whose answer was empty left the server without the file: the transcription is
// refused, and the Retry uploads the recording again.
TEST_F(ThreadOnceAgainstStandInTest, AnUploadTheServerNeverKeptIsSentAgain)
{
    injectFault({{"path", "/upload/*"}, {"kind", "empty"}});
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    ASSERT_TRUE(waitFor([&] { return paused(); }));
    EXPECT_EQ(std::get<ApiError>(*manager->state().error).code(), 400);
    EXPECT_TRUE(exists(track));

    manager->resume();
    ASSERT_TRUE(waitFor([&] { return idleAndEmpty(); }));
    const nlohmann::json server = state();
    ASSERT_EQ(server["uploads"].size(), 2u);
    EXPECT_FALSE(server["uploads"][0]["received"]);
    EXPECT_TRUE(server["uploads"][1]["received"]);
    ASSERT_EQ(server["threads"].size(), 1u);
    EXPECT_EQ(server["threads"][0]["remoteKey"], server["uploads"][1]["fileKey"]);
    EXPECT_FALSE(exists(track));
}

// Run only as the child of the test above: the queue stored in the given folder, against the
// given stand-in, until the parent kills the process.
TEST(QueueChild, DISABLED_RunsTheStoredQueue)
{
    const std::string folder = qEnvironmentVariable("MURMURIX_QUEUE_CHILD_DIR").toStdString();
    ASSERT_FALSE(folder.empty());
    runtime::QtScheduler scheduler;
    http::QtHttpClient http(scheduler);
    ApiTokenStore tokens;
    tokens.setAuthToken(qEnvironmentVariable("MURMURIX_QUEUE_CHILD_TOKEN").toStdString());
    ApiServiceBase api(http, tokens, scheduler, ApiServiceConfig::local,
                       ApiServiceBase::Options{qEnvironmentVariable("MURMURIX_QUEUE_CHILD_BASE").toStdString(), {}});
    foundation::Debug debug(scheduler);
    foundation::FileStorageServiceDefault files(folder + "/fileservice", scheduler);
    foundation::XFileStorageService storage("xStorage", folder, scheduler, debug);
    AudioStorageManager audioStorage(files, api, scheduler);
    test::CountingUploadEvents events;
    ThreadsUploadManager manager(api, files, storage, audioStorage, events, scheduler);
    waitFor([] { return false; });
    ADD_FAILURE() << "not killed";
}

} // namespace
