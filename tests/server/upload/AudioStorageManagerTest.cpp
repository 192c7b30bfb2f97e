/*
 * Tests the audio storage manager, which turns a recording into a remote key by asking the server
 * for a signed upload and then sending the file with a PUT. Each request hands in a continuation
 * that the manager completes, and the tests await it in small coroutines. Several requests for one
 * file share a single upload, while different files each get their own. A failure, a withdrawal or
 * a path leading out of the store reaches every waiter. Network and time come from the fixture's
 * fakes, so tests advance the virtual scheduler instead of waiting.
 */
#include "UploadFixture.h"

using namespace murmurix;
using namespace murmurix::server;
using test::UploadFixture;

namespace {

using AudioStorageManagerTest = UploadFixture;

// Maps each result to its key, or "error" for a failed one, so a whole list of results compares in
// one expectation.
std::vector<std::string> keysOf(const std::vector<RemoteKeyResult>& results)
{
    std::vector<std::string> keys;
    for (const auto& r : results)
        keys.push_back(r ? r.value() : "error");
    return keys;
}

TEST_F(AudioStorageManagerTest, RequestsForOneFileJoinTheRunningUpload)
{
    audio::AudioTrack track = recording();
    std::vector<RemoteKeyResult> results;
    std::vector<int> order;
    for (int i = 0; i < 2; ++i) {
        Continuation<RemoteKeyResult> done;
        audioStorage->upload(track, done);
        // The coroutine takes the continuation by value and the output vectors by reference. It
        // suspends on the continuation, then records the result and its own number once the
        // manager completes it, so `order` shows the order in which waiters were resumed.
        auto task = [](Continuation<RemoteKeyResult> d, std::vector<RemoteKeyResult>& out, std::vector<int>& ord,
                       int n) -> QCoro::Task<void> {
            out.push_back(co_await d);
            ord.push_back(n);
        }(done, results, order, i);
    }
    settle();
    // One sign-upload and one PUT for two requests show that the second request joined the running
    // upload. Both get key-1, they are resumed in request order, and no waiter stays registered
    // afterwards.
    EXPECT_EQ(count("/sign-upload"), 1u);
    EXPECT_EQ(puts(), 1u);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(keysOf(results), (std::vector<std::string>{"key-1", "key-1"}));
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(audioStorage->waiterCount(), 0u);

    // A later request uploads again and gets a new key.
    Continuation<RemoteKeyResult> again;
    // The first upload has finished, so this file is no longer in flight: the request signs again,
    // taking the sign-upload count from 1 to 2.
    audioStorage->upload(track, again);
    settle();
    ASSERT_TRUE(again.completed());
    EXPECT_EQ(count("/sign-upload"), 2u);
}

TEST_F(AudioStorageManagerTest, DifferentFilesUploadSideBySide)
{
    Continuation<RemoteKeyResult> a, b;
    // Each call to recording() gives a different file, so neither request joins the other and each
    // makes its own sign-upload and PUT.
    audioStorage->upload(recording(), a);
    audioStorage->upload(recording(), b);
    settle();
    EXPECT_EQ(count("/sign-upload"), 2u);
    EXPECT_EQ(puts(), 2u);
    ASSERT_TRUE(a.completed() && b.completed());
}

// One failure scenario: the request path to fault and the fake answer given there, or a deleted
// file instead, the number of PUTs expected before the failure, and a check run on the error each
// waiter receives.
struct UploadFailureCase {
    const char* name;
    std::string faultPath;
    http::FakeHttpClient::Answer answer;
    bool fileMissing;
    std::size_t expectedPuts;
    std::function<void(const ServiceError&)> check;
};

class AudioStorageFailureTest : public UploadFixture, public testing::WithParamInterface<UploadFailureCase> {};

TEST_P(AudioStorageFailureTest, EveryWaiterGetsTheFailure)
{
    const UploadFailureCase& c = GetParam();
    audio::AudioTrack track = recording();
    // A missing file is made by deleting the recording from disk, and then no fault is installed.
    // Otherwise the chosen request gets the case's answer.
    if (c.fileMissing)
        std::remove(files.fullPath(track.path)->c_str());
    else
        fault(c.faultPath, c.answer);
    Continuation<RemoteKeyResult> first, second;
    audioStorage->upload(track, first);
    audioStorage->upload(track, second);
    // 61 seconds of virtual time is enough for even the never-answered PUT to end as a timeout, so
    // every case has finished when the counts are checked.
    scheduler.advance(std::chrono::seconds(61));
    // Both requests share the one sign-upload. expectedPuts is 1 only when the failure comes from
    // the PUT itself.
    EXPECT_EQ(count("/sign-upload"), 1u);
    EXPECT_EQ(puts(), c.expectedPuts);
    for (auto* done : {&first, &second}) {
        ASSERT_TRUE(done->completed());
        // Each waiter's result is awaited in a coroutine that must see a failure and passes its
        // error to the case's check.
        auto task = [](Continuation<RemoteKeyResult> d, std::function<void(const ServiceError&)> check) -> QCoro::Task<void> {
            RemoteKeyResult r = co_await d;
            EXPECT_FALSE(r.ok());
            if (!r.ok())
                check(r.error());
        }(*done, c.check);
    }
}

using A = http::FakeHttpClient::Answer;
// A sign-upload answer without an upload URL fails as parsingFailed, and a refused sign-upload
// keeps its 401. A PUT answered 403 fails as an unacceptable-status HttpError, and a PUT never
// answered fails as a timeout. A missing file fails with fileDoesNotExist before any PUT. The last
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Failures, AudioStorageFailureTest,
    testing::Values(
        UploadFailureCase{"SignWithoutUploadUrl", "/sign-upload", A::json(200, R"({"fileKey":"k"})"), false, 0,
                          [](const ServiceError& e) {
                              EXPECT_EQ(std::get<ApiError>(e).kind(), ApiError::Kind::parsingFailed);
                          }},
        UploadFailureCase{"SignRefused", "/sign-upload", A::json(401, R"({"error":{"message":"who"}})"), false, 0,
                          [](const ServiceError& e) { EXPECT_EQ(std::get<ApiError>(e).code(), 401); }},
        UploadFailureCase{"PutForbidden", "/put/1", A::json(403, ""), false, 1,
                          [](const ServiceError& e) {
                              EXPECT_EQ(std::get<http::HttpError>(e).kind, http::HttpError::Kind::unacceptableStatus);
                              EXPECT_EQ(std::get<http::HttpError>(e).status, 403);
                          }},
        UploadFailureCase{"PutTimesOut", "/put/1", A::hang(), false, 1,
                          [](const ServiceError& e) {
                              EXPECT_EQ(std::get<http::HttpError>(e).urlError, http::UrlErrorCode::timedOut);
                          }},
        UploadFailureCase{"FileMissing", "", A::json(200, ""), true, 0,
                          [](const ServiceError& e) {
                              EXPECT_EQ(std::get<http::HttpError>(e).urlError, http::UrlErrorCode::fileDoesNotExist);
                          }}),
    [](const testing::TestParamInfo<UploadFailureCase>& info) { return info.param.name; });

// A request withdrawn before its sign-upload went out sends nothing and ends as cancelled; one
// whose sign-upload is out runs on.
TEST_F(AudioStorageManagerTest, AWithdrawnRequestSendsNothingUnlessItIsOutAlready)
{
    audio::AudioTrack waiting = recording(), sent = recording();
    Continuation<RemoteKeyResult> withdrawn, out;
    audioStorage->upload(waiting, withdrawn);
    // Withdrawn before the scheduler has run, so its sign-upload never leaves and its waiter ends
    // with a cancelled error.
    audioStorage->withdraw(waiting);
    audioStorage->upload(sent, out);
    scheduler.runPending();
    // runPending() has already let this sign-upload go out, so the withdrawal does not stop it and
    // the upload runs to its key.
    audioStorage->withdraw(sent);
    settle();
    EXPECT_EQ(count("/sign-upload"), 1u);
    EXPECT_EQ(puts(), 1u);
    ASSERT_TRUE(withdrawn.completed() && out.completed());
    // The withdrawn request must fail with the cancelled URL error, and the one already out must
    // still get a key.
    auto task = [](Continuation<RemoteKeyResult> cancelled, Continuation<RemoteKeyResult> done) -> QCoro::Task<void> {
        RemoteKeyResult none = co_await cancelled;
        EXPECT_FALSE(none.ok());
        if (!none.ok()) {
            EXPECT_EQ(std::get<http::HttpError>(none.error()).urlError, http::UrlErrorCode::cancelled);
        }
        RemoteKeyResult key = co_await done;
        EXPECT_TRUE(key.ok());
    }(withdrawn, out);
    EXPECT_EQ(audioStorage->waiterCount(), 0u);
}

TEST_F(AudioStorageManagerTest, PathLeadingOutOfTheStoreIsNeverSent)
{
    // The path climbs out of the store through "..". The request completes without the fake client
    // ever recording a request.
    audio::AudioTrack track = audio::AudioTrack::make(1.0, {"/../../etc/passwd", "ogg"});
    Continuation<RemoteKeyResult> done;
    audioStorage->upload(track, done);
    settle();
    EXPECT_TRUE(done.completed());
    EXPECT_TRUE(http.requests().empty());
}

} // namespace
