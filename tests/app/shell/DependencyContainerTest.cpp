/*
 * Builds the app's DependencyContainer over test::FakeServices, which supplies the file store,
 * scheduler, fake HTTP client and storage, and checks how its services come up. fake.container()
 * creates the container into fake.services when none exists; settle() lets scheduled work run, so
 * checks made between the two see the state just after construction. Tests cover a saved upload
 * queue loading before a leftover recording joins it, auth starting only after creation returns,
 * services sharing one API client and store, uploads running only while signed in, and QML
 * reaching one container made on first use.
 */
#include "app/shell/DependencyContainer.h"
#include "app/shell/UploadQueueGate.h"
#include "app/support/FakeServices.h"
#include "audio/AudioRecorder.h"
#include "platform/opus/OpusFileEncoder.h"
#include "server/account/AccountManager.h"
#include "server/api/ApiServiceBase.h"
#include "server/auth/AuthManager.h"
#include "server/upload/ThreadsUploadManager.h"

#include <QQmlEngine>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace murmurix;
using namespace std::chrono_literals;
using server::AuthStatus;

namespace {

/// Writes `seconds` of quiet 48 kHz mono Ogg Opus to `path`.
void writeOpus(const std::string& path, double seconds)
{
    std::string error;
    auto encoder = opus::OpusFileEncoder::create(path, error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(encoder->prepare());
    // One frame is 960 16-bit samples, 20 ms at 48 kHz, so seconds*50 frames give the length: 3.5
    // s writes 175 frames. write takes bytes, hence the cast and size*2.
    std::vector<std::int16_t> frame(960, 0);
    for (int i = 0; i < int(seconds * 50); ++i)
        ASSERT_TRUE(encoder->write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size() * 2));
    ASSERT_TRUE(encoder->finish());
}

class DependencyContainerTest : public testing::Test {
protected:
    test::FakeServices fake;
};

TEST_F(DependencyContainerTest, ASavedQueueIsLoadedBeforeTheLeftOverRecordingJoinsIt)
{
    // A queue saved by an earlier run, and the in-progress file that run left behind.
    foundation::StoragePath saved = fake.files.makePath(std::nullopt, "ogg");
    std::ofstream(*fake.files.fullPath(saved)) << "earlier";
    {
        foundation::XFileStorageService store("xStorage", fake.dir.path(), fake.scheduler, fake.debug);
        server::UploadItem item = server::UploadItem::make(audio::AudioTrack::make(9.0, saved), fake.scheduler.wallNow());
        store.set(std::vector<server::UploadItem>{item}, server::ThreadsUploadManager::queueStorageKey);
        store.sync();
    }
    // The recorder's in-progress path gets 3.5 s of audio, which must come back as a second queue
    // item lasting about 3.5 s.
    writeOpus(*fake.files.fullPath(audio::AudioRecorder::storagePath), 3.5);
    fake.advance(1s);

    shell::DependencyContainer& container = fake.container();
    fake.settle();
    const auto& queue = container.uploadManager().queue();
    // Order matters: the saved item first, then the restored recording, with two restore events
    // logged.
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].audioTrack.path, saved);
    EXPECT_NEAR(queue[1].audioTrack.duration, 3.5, 0.05);
    EXPECT_EQ(fake.eventsStartingWith("latestRecordingRestore").size(), 2u) << "started, succeeded";
}

TEST_F(DependencyContainerTest, TheAuthManagerStartsOnlyAfterCreationHasReturned)
{
    fake.signIn();
    shell::DependencyContainer& container = fake.container();
    // Right after creation, before settle, auth is still idle and no HTTP request has been sent.
    EXPECT_EQ(container.authManager().status(), AuthStatus::idle());
    EXPECT_TRUE(fake.http.requests().empty());
    fake.settle();
    EXPECT_EQ(container.authManager().status(), AuthStatus::authorized());
    EXPECT_EQ(container.accountManager().account().email, test::FakeServices::email);
}

TEST_F(DependencyContainerTest, EveryServiceSharesTheOneApiClientAndStores)
{
    fake.signIn();
    shell::DependencyContainer& container = fake.container();
    fake.settle();
    // The account request carried the token the auth manager installed on the one client.
    ASSERT_GE(fake.requestsTo("/v2/account"), 1u);
    // The first recorded request must carry the token as its first header.
    const auto& headers = fake.http.requests().front().request.headers;
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front().first, "Authorization");
    // These compare addresses: the container hands out the fake's own instances.
    EXPECT_EQ(&container.fileStorageService(), &fake.files);
    EXPECT_EQ(&container.xStorage(), fake.xStorage.get());
    EXPECT_EQ(container.apiService().url("/v2/account"), "http://127.0.0.1:3000/v2/account");
}

TEST_F(DependencyContainerTest, QueueWorksOnlyWhileSignedIn)
{
    foundation::StoragePath path = fake.files.makePath(std::nullopt, "ogg");
    std::ofstream(*fake.files.fullPath(path)) << "recording";
    shell::DependencyContainer& container = fake.container();
    // Enqueued while signed out; five seconds of scheduled time pass and no upload request is
    // made.
    container.uploadManager().enqueue(audio::AudioTrack::make(12.0, path));
    fake.advance(5s);
    EXPECT_EQ(container.authManager().status(), AuthStatus::deauthorized());
    EXPECT_EQ(fake.requestsTo("/v2/storage/sign-upload"), 0u) << "nothing is sent before sign-in";

    fake.signIn();
    // Dropping the container and making a new one stands for a restart after sign-in; the new one
    // sends the stored item as one thread and stores the account as owner.
    fake.services.reset();
    shell::DependencyContainer& again = fake.container();
    fake.settle();
    EXPECT_EQ(fake.requestsTo("/v2/threads"), 1u);
    EXPECT_TRUE(again.uploadManager().queue().empty());
    EXPECT_EQ(fake.xStorage->get<std::string>(server::ThreadsUploadManager::ownerStorageKey), test::FakeServices::accountId);

    // A token refresh on its way changes nobody's standing: the queue goes on.
    fake.fault("/v2/auth/refresh", test::FakeServices::Answer::hang());
    again.authManager().scheduleAuthTokenRefresh();
    fake.settle();
    ASSERT_EQ(again.authManager().status().kind(), AuthStatus::Case::refreshing);
    foundation::StoragePath next = fake.files.makePath(std::nullopt, "ogg");
    std::ofstream(*fake.files.fullPath(next)) << "recording";
    again.uploadManager().enqueue(audio::AudioTrack::make(12.0, next));
    fake.settle();
    EXPECT_EQ(fake.requestsTo("/v2/threads"), 2u);
}

TEST_F(DependencyContainerTest, QmlReachesTheAttachedContainerMadeAtFirstNeed)
{
    QQmlEngine engine;
    // attach stores a factory rather than a container; create calls it on first use and returns
    // the same pointer afterwards, under C++ ownership so the QML engine never deletes it.
    shell::DependencyContainer::attach(engine, [this]() -> shell::DependencyContainer& { return fake.container(); });
    EXPECT_FALSE(fake.services) << "made at the first need, not when attached";
    shell::DependencyContainer* container = shell::DependencyContainer::create(&engine, nullptr);
    EXPECT_EQ(container, fake.services.get());
    EXPECT_EQ(shell::DependencyContainer::create(&engine, nullptr), container) << "the same one everywhere";
    EXPECT_EQ(QQmlEngine::objectOwnership(container), QQmlEngine::CppOwnership);
}

} // namespace
