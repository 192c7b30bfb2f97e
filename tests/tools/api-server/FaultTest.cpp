/*
 * Tests fault injection on the API test server. Each fault posted through injectFault replaces or
 * holds back the answer to the calls it matches, then is used up. Faults are matched by path (a
 * trailing * matches a prefix), an optional method and a count, and faults for the same path are
 * used in the order they were added. Delays run on the fixture's virtual scheduler, so tests move
 * time forward with scheduler.advance and wait for replies with waitUntil. After each call,
 * state() shows the queued faults, the request log and what the handlers stored.
 */
#include "StandInFixture.h"

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;
using namespace std::chrono_literals;

namespace {

class FaultTest : public StandInFixture {};

} // namespace

// Each case injects one fault for /v2/account and checks the faulted answer's status, body and Qt
// network error. It then checks that the very next call gets the normal 200 user account, which
// proves the fault served exactly one call.
TEST_F(FaultTest, EachKindReplacesTheAnswerForTheNextCallOnly)
{
    struct Case {
        const char* name;
        json fault;
        int status;
        QByteArray body;
        QNetworkReply::NetworkError error;
    };
    // The 503 case gives no "body", so the server's default JSON error is expected. The 401 case
    // sets body "" to show that an empty body is sent as it is. The "empty" case without a status
    // falls back to 200.
    const Case cases[] = {
        {"status with the default JSON error", {{"kind", "status"}, {"status", 503}}, 503,
         R"({"error":{"message":"injected fault"}})", QNetworkReply::ServiceUnavailableError},
        {"401 without a JSON body", {{"kind", "status"}, {"status", 401}, {"body", ""}}, 401, "",
         QNetworkReply::AuthenticationRequiredError},
        {"200 with a top-level fragment", {{"kind", "status"}, {"status", 200}, {"body", "\"text\""}}, 200, "\"text\"",
         QNetworkReply::NoError},
        {"205 with an empty body", {{"kind", "empty"}, {"status", 205}}, 205, "", QNetworkReply::NoError},
        {"malformed", {{"kind", "malformed"}}, 200, R"({"truncated": )", QNetworkReply::NoError},
        {"empty", {{"kind", "empty"}}, 200, "", QNetworkReply::NoError},
    };
    const std::string token = accessToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the fault is copied before the shared path is added to it.
        json fault = c.fault;
        fault["path"] = "/v2/account";
        injectFault(fault);
        const Response faulted = http->send("GET", "/v2/account", std::nullopt, token);
        EXPECT_EQ(faulted.status, c.status);
        EXPECT_EQ(faulted.body, c.body);
        EXPECT_EQ(faulted.error, c.error);
        const Response next = http->send("GET", "/v2/account", std::nullopt, token);
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.bodyJson()["kind"], "user");
    }
    // After all six cases no fault is left queued, because each was used up by a single call.
    EXPECT_TRUE(state()["faults"].empty());
}

TEST_F(FaultTest, DroppedConnectionFailsTheCallInTheMiddleOfItsAnswer)
{
    const std::string token = accessToken();
    injectFault({{"path", "/v2/account"}, {"kind", "drop"}});
    const Response dropped = http->send("GET", "/v2/account", std::nullopt, token);
    // A drop closes the connection partway through the answer, which Qt reports as
    // RemoteHostClosedError rather than as a status.
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 200);
    // The last log entry is the call that followed, answered 200, so the drop affected only its
    // own call.
    EXPECT_EQ(state()["requests"].back()["status"], 200);
}

TEST_F(FaultTest, FaultedCallsAreNotHandled)
{
    const std::string token = accessToken();
    // Each kind is injected and used up by one sign-upload POST. The answers are ignored, because
    // only what the server recorded is checked.
    for (const char* kind : {"status", "malformed", "empty", "drop"}) {
        SCOPED_TRACE(kind);
        injectFault({{"path", "/v2/storage/sign-upload"}, {"kind", kind}});
        http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, token);
    }
    const json s = state();
    // None of the faulted sign-upload calls made an upload slot, so a faulted call never reaches
    // its handler.
    EXPECT_TRUE(s["uploads"].empty());
    ASSERT_EQ(s["requests"].size(), 6u);  // two for the sign-in, then the four faulted calls
    // Entries 2 to 5 are the four faulted calls in order. The dropped call is logged with status
    // 0, since no status was ever sent.
    EXPECT_EQ(s["requests"][2]["fault"], "status");
    EXPECT_EQ(s["requests"][5]["fault"], "drop");
    EXPECT_EQ(s["requests"][5]["status"], 0);
}

TEST_F(FaultTest, CountPathPrefixAndMethodSelectTheCallsHit)
{
    const std::string token = accessToken();
    // A count of 3 keeps the fault for three matching calls, and the fourth gets the real answer.
    injectFault({{"path", "/v2/account"}, {"kind", "status"}, {"status", 500}, {"count", 3}});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 500) << "call " << i;
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 200);

    // Upload addresses are not known in advance: a trailing * matches a prefix.
    injectFault({{"path", "/upload/*"}, {"kind", "status"}, {"status", 403}});
    // This real sign-upload is not hit, because the prefix fault covers only /upload/ addresses.
    const json slot = http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, token).bodyJson();
    EXPECT_EQ(http->put(slot["uploadUrl"], oggBytes(64)).status, 403);
    // The refused PUT left the upload not received. The second PUT succeeds because the one-shot
    // fault is used up.
    EXPECT_EQ(state()["uploads"][0]["received"], false);
    EXPECT_EQ(http->put(slot["uploadUrl"], oggBytes(64)).status, 200);

    // This fault is limited to POST, so the GET passes through and the fault stays queued, leaving
    // exactly one.
    injectFault({{"path", "/v2/account"}, {"method", "POST"}, {"kind", "status"}, {"status", 500}});
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 200);
    EXPECT_EQ(state()["faults"].size(), 1u);
}

TEST_F(FaultTest, FaultsForOnePathApplyInTheOrderTheyWereAdded)
{
    const std::string token = accessToken();
    // Both faults wait on the same path: the first call takes the 502 and the second the 503.
    injectFault({{"path", "/v2/account"}, {"kind", "status"}, {"status", 502}});
    injectFault({{"path", "/v2/account"}, {"kind", "status"}, {"status", 503}});
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 502);
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 503);
}

TEST_F(FaultTest, DelayedCallWaitsWithoutHoldingUpOthers)
{
    const std::string token = accessToken();
    injectFault({{"path", "/v2/jobs/transcribe"}, {"kind", "delay"}, {"delayMs", 5000}});
    const std::string fileKey = upload(oggBytes(64));
    // start() sends without waiting, so the test can keep calling while this one is held.
    auto delayed = http->start("POST", "/v2/jobs/transcribe", json{{"fileKey", fileKey}, {"fileDuration", 2.0}}, token);

    // Answered while the delayed call waits: the delay runs on the scheduler, not in the server's path.
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 200);
    EXPECT_FALSE(delayed->finished);
    // No job exists yet, so the handler has not run while the delay is pending.
    EXPECT_TRUE(state()["jobs"].empty());

    // At 4999 ms the call is still held. The final 1 ms reaches the 5000 ms delay, and the reply
    // then arrives while waitUntil runs the event loop.
    scheduler.advance(4999ms);
    EXPECT_FALSE(delayed->finished);
    scheduler.advance(1ms);
    waitUntil([&] { return delayed->finished; });
    EXPECT_EQ(delayed->status, 200);
    // Once the delay has passed, the call is handled as usual and creates its job.
    EXPECT_EQ(state()["jobs"].size(), 1u);
}

TEST_F(FaultTest, DelayCombinesWithAnotherKind)
{
    const std::string token = accessToken();
    // The delay and the status combine: the first call is held for 1000 ms and then answered 500.
    // The second GET gets 200 because the first call already used up the fault.
    injectFault({{"path", "/v2/account"}, {"kind", "status"}, {"status", 500}, {"delayMs", 1000}});
    auto delayed = http->start("GET", "/v2/account", std::nullopt, token);
    EXPECT_EQ(http->send("GET", "/v2/account", std::nullopt, token).status, 200);
    scheduler.advance(1000ms);
    waitUntil([&] { return delayed->finished; });
    EXPECT_EQ(delayed->status, 500);
}

TEST_F(FaultTest, DelayedCallIsStillHandledWhenTheClientGaveUp)
{
    const std::string token = accessToken();
    const std::string fileKey = upload(oggBytes(64));
    injectFault({{"path", "/v2/jobs/transcribe"}, {"kind", "delay"}, {"delayMs", 3000}});
    {
        // A separate client, so that leaving the block closes its connection while the server
        // still holds the call.
        Http impatient(server->baseUrl());
        auto abandoned = impatient.start("POST", "/v2/jobs/transcribe", json{{"fileKey", fileKey}, {"fileDuration", 2.0}}, token);
        // One pending scheduler task shows that the server has received the request and is holding
        // it before the client goes away.
        waitUntil([&] { return scheduler.pendingCount() == 1; });  // the server holds the call
    }  // the client and its connection are gone
    EXPECT_TRUE(state()["jobs"].empty());  // a round trip that lets the server see the closed connection
    scheduler.advance(3000ms);
    // When the 3000 ms pass, the held call is handled even though nobody reads its answer, and it
    // creates the job.
    EXPECT_EQ(state()["jobs"].size(), 1u);
}

TEST_F(FaultTest, ControlRefusesFaultsItCannotApply)
{
    struct Case {
        json fault;
        std::string message;
    };
    // Each case must be refused with 400 and exactly this message. The cases are: a missing path,
    // a relative path, an unknown kind, a delay without delayMs, a status below 100, a count of 0,
    // and a body or location given for a kind other than status or with the wrong type.
    const Case cases[] = {
        {{{"kind", "status"}}, "missing key \"path\""},
        {{{"path", "v2/account"}, {"kind", "status"}}, "\"path\" must start with \"/\""},
        {{{"path", "/v2/account"}, {"kind", "explode"}}, "\"kind\" must be one of status, malformed, empty, delay, drop"},
        {{{"path", "/v2/account"}, {"kind", "delay"}}, "a delay needs \"delayMs\""},
        {{{"path", "/v2/account"}, {"kind", "status"}, {"status", 99}}, "\"status\" must be an integer from 100 to 599"},
        {{{"path", "/v2/account"}, {"kind", "status"}, {"count", 0}}, "\"count\" must be an integer from 1 to 1000000"},
        {{{"path", "/v2/account"}, {"kind", "drop"}, {"body", "x"}}, "\"body\" is a string, and only for the kind status"},
        {{{"path", "/v2/account"}, {"kind", "empty"}, {"location", "http://x/"}},
         "\"location\" is a string, and only for the kind status"},
        {{{"path", "/v2/account"}, {"kind", "status"}, {"location", 7}},
         "\"location\" is a string, and only for the kind status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // The control call carries no token.
        const Response r = http->send("POST", "/__control/faults", c.fault);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.errorMessage(), c.message);
    }
    // None of the refused faults was queued.
    EXPECT_TRUE(state()["faults"].empty());
}
