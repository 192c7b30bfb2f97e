/*
 * Runs the ApiServiceBase client against a local test HTTP server from StandInClientFixture,
 * covering QR sign-in, token refresh, account, feedback, a signed upload and a transcription job.
 * Requests go through call<T>, whose result holds the value at index 1 and an ApiError at index 2.
 * control, injectFault and state drive and inspect the server through its control endpoints. A
 * parameterized suite maps injected server answers to ApiError kinds, and two more tests cover a
 * refused connection and a timeout driven by a VirtualScheduler.
 */
#include "StandInClientFixture.h"

#include <QTcpServer>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::StandInClientFixture;
using test::waitFor;
using Kind = ApiError::Kind;

namespace {

using ApiAgainstStandInTest = StandInClientFixture;

TEST_F(ApiAgainstStandInTest, SignInRefreshAccountAndFeedback)
{
    // A code id goes into the path of its status check: one that is no path segment of its own
    // is no code of the API.
    for (const std::string id : {"..", "qr/1 ?#"}) {
        // The server is told which id to hand out next; the client must refuse the answer as
        // malformed.
        control("/__control/qr/next-id", nlohmann::json{{"id", id}});
        auto refused = call<ApiAuthQrCode>([&](auto ok, auto fail) { api->createQrCode("Desk", ok, fail); });
        ASSERT_EQ(refused.index(), 2u) << id;
        EXPECT_EQ(std::get<ApiError>(refused).kind(), Kind::malformedResponse);
    }
    // Dots, underscores and tildes are unreserved URL path characters, so this id is accepted as
    // it is.
    control("/__control/qr/next-id", nlohmann::json{{"id", "qr-1.A_b~"}});
    auto code = call<ApiAuthQrCode>([&](auto ok, auto fail) { api->createQrCode("Desk", ok, fail); });
    ASSERT_EQ(code.index(), 1u);
    const ApiAuthQrCode& qr = std::get<1>(code);
    EXPECT_EQ(qr.id, "qr-1.A_b~");
    EXPECT_EQ(qr.title, "Desk");
    EXPECT_TRUE(qr.isActive);
    // serverDate comes from the server's own virtual clock, not the client's.
    EXPECT_EQ(qr.serverDate, serverClock.wallNow()) << "the Date of the answer, by the server's clock";

    // The id reaches the right code: not valid before the phone confirms, valid after.
    auto before = call<ApiAuthQrCheck>([&](auto ok, auto fail) { api->checkQrCode(qr.id, ok, fail); });
    ASSERT_EQ(before.index(), 1u) << std::get<ApiError>(before).debugDescription();
    EXPECT_FALSE(std::get<1>(before).isValidForAuth);
    // Confirms the code on the server side, as a phone would.
    control("/__control/qr/confirm", nlohmann::json{{"codeId", qr.id}});
    auto after = call<ApiAuthQrCheck>([&](auto ok, auto fail) { api->checkQrCode(qr.id, ok, fail); });
    ASSERT_EQ(after.index(), 1u);
    EXPECT_TRUE(std::get<1>(after).isValidForAuth);

    // authQr trades the confirmed code for a token pair. Storing both tokens lets later requests
    // pick one through ApiTokenChoice.
    auto issued = call<ApiAuthTokens>([&](auto ok, auto fail) { api->authQr(qr.id, ok, fail); });
    ASSERT_EQ(issued.index(), 1u);
    tokens.setAuthToken(std::get<1>(issued).authToken);
    tokens.setRefreshToken(std::get<1>(issued).refreshToken);

    auto refreshed = call<std::string>([&](auto ok, auto fail) {
        // Sends the refresh token; parseAuthToken adapts the answer so that ok receives the new
        // token text.
        api->request("/v2/auth/refresh", std::nullopt, http::Method::post, ApiTokenChoice::refresh,
                     parseAuthToken(ok, fail), fail);
    });
    ASSERT_EQ(refreshed.index(), 1u) << std::get<ApiError>(refreshed).debugDescription();
    EXPECT_FALSE(std::get<1>(refreshed).empty());

    auto account = call<ApiAccount>([&](auto ok, auto fail) {
        // Sends the access token, and parseAccount turns the body into an ApiAccount.
        api->request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, parseAccount(ok, fail),
                     fail);
    });
    ASSERT_EQ(account.index(), 1u) << std::get<ApiError>(account).debugDescription();
    EXPECT_EQ(std::get<1>(account).kind, ApiAccount::Kind::user);

    auto feedback = call<JsonObject>([&](auto ok, auto fail) {
        // The email and content carry surrounding spaces and a line break; the server's stored
        // copy shows that the client trims both.
        api->sendFeedback(std::get<1>(account).id, " me@example.com ", " it works\n", "uid:-", ok, fail);
    });
    ASSERT_EQ(feedback.index(), 1u) << std::get<ApiError>(feedback).debugDescription();
    // state() is the server's record of what it received.
    auto stored = state()["feedback"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["email"], "me@example.com");
    EXPECT_EQ(stored[0]["content"], "it works");
}

TEST_F(ApiAgainstStandInTest, UploadTranscriptionAndThread)
{
    signIn();
    // Set before the job starts; the server records it on the job it creates.
    engineId = "engine-7";
    auto slot = call<ApiSignedUpload>([&](auto ok, auto fail) { api->signUpload("ogg", ok, fail); });
    ASSERT_EQ(slot.index(), 1u);
    test::TempDir dir;
    std::string path = dir.file("r.ogg");
    // A 4-byte header plus 70,000 bytes gives the 70,004 bytes the server must record.
    std::ofstream(path, std::ios::binary) << "OggS" << std::string(70'000, 'a');
    std::optional<bool> uploaded;
    double lastProgress = 0;
    // The callbacks report progress, completion and failure; waitFor polls until one of the last
    // two sets uploaded.
    api->upload(
        path, std::get<1>(slot).uploadUrl, [&](double p) { lastProgress = p; }, [&] { uploaded = true; },
        [&](http::HttpError) { uploaded = false; });
    ASSERT_TRUE(waitFor([&] { return uploaded.has_value(); }));
    EXPECT_TRUE(*uploaded);
    // The last reported progress must reach exactly 1.0.
    EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    auto uploads = state()["uploads"];
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["size"], 70'004);

    std::optional<runtime::Result<ApiTranscribeJob, ApiError>> job;
    // The returned task is held in a local for the rest of the test while storeResult writes the
    // outcome into job.
    auto task = test::storeResult(api->startTranscribeJob(std::get<1>(slot).fileKey, 12.5), job);
    ASSERT_TRUE(waitFor([&] { return job.has_value(); }));
    ASSERT_TRUE(job->ok()) << job->error().debugDescription();
    EXPECT_EQ(state()["jobs"][0]["engineId"], "engine-7");
}

// One injected server answer and the result the client must give; code and details are checked
// only for httpError.
struct FaultCase {
    const char* name;
    nlohmann::json fault;
    std::optional<Kind> error; // nothing: success with an empty object
    int code = 0;
    std::string details;
};

class ApiFaultMappingTest : public StandInClientFixture, public testing::WithParamInterface<FaultCase> {};

TEST_P(ApiFaultMappingTest, MapsTheServersAnswer)
{
    const FaultCase& c = GetParam();
    signIn();
    nlohmann::json fault = c.fault;
    // Each fault is limited to the account path that the request below uses.
    fault["path"] = "/v2/account";
    injectFault(fault);
    auto outcome = call<JsonObject>([&](auto ok, auto fail) {
        api->request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, ok, fail);
    });
    // With no expected error, the call must succeed with an empty JSON object.
    if (!c.error) {
        ASSERT_EQ(outcome.index(), 1u) << std::get<ApiError>(outcome).debugDescription();
        EXPECT_EQ(std::get<1>(outcome), JsonObject::object());
        return;
    }
    ASSERT_EQ(outcome.index(), 2u);
    const ApiError& error = std::get<ApiError>(outcome);
    EXPECT_EQ(error.kind(), *c.error) << error.debugDescription();
    if (error.kind() == Kind::httpError) {
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.details(), c.details);
    }
}

// A 204 with no body gives an empty object, while a 205 with no body is malformed. A 200 whose
// body is a bare number is malformed. An empty or broken answer, and a 401 without a JSON body,
// count as network errors. A 401 with an error message becomes httpError carrying that message,
// and a dropped connection is notConnected.
INSTANTIATE_TEST_SUITE_P(
    Faults, ApiFaultMappingTest,
    testing::Values(
        FaultCase{"NoContent", {{"kind", "status"}, {"status", 204}, {"body", ""}}, std::nullopt, 0, ""},
        FaultCase{"ResetContent", {{"kind", "status"}, {"status", 205}, {"body", ""}}, Kind::malformedResponse, 0, ""},
        FaultCase{"OkFragment", {{"kind", "status"}, {"status", 200}, {"body", "42"}}, Kind::malformedResponse, 0, ""},
        FaultCase{"OkEmpty", {{"kind", "empty"}}, Kind::networkError, 0, ""},
        FaultCase{"OkMalformed", {{"kind", "malformed"}}, Kind::networkError, 0, ""},
        FaultCase{"UnauthorizedJson",
                  {{"kind", "status"}, {"status", 401}, {"body", R"({"error":{"message":"token expired"}})"}},
                  Kind::httpError, 401, "token expired"},
        FaultCase{"UnauthorizedEmpty", {{"kind", "status"}, {"status", 401}, {"body", ""}}, Kind::networkError, 0, ""},
        FaultCase{"Dropped", {{"kind", "drop"}}, Kind::notConnected, 0, ""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(ApiAgainstStandInTest, RefusedConnectionIsNotConnected)
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port; closing the listener afterwards makes a
    // connection to that port get refused.
    probe.listen(QHostAddress::LocalHost, 0);
    std::string base = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    // A second client on the fixture's http, tokens and scheduler, pointed at the closed port.
    ApiServiceBase offline(http, tokens, scheduler, ApiServiceConfig::local, ApiServiceBase::Options{base, {}});
    auto outcome = call<JsonObject>([&](auto ok, auto fail) {
        offline.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, ok, fail);
    });
    ASSERT_EQ(outcome.index(), 2u);
    EXPECT_EQ(std::get<ApiError>(outcome).kind(), Kind::notConnected);
}

TEST_F(ApiAgainstStandInTest, AnAnswerThatNeverComesTimesOut)
{
    signIn();
    // The server holds its answer for 600 seconds, far beyond the client's 30-second timeout.
    injectFault({{"path", "/v2/account"}, {"kind", "delay"}, {"delayMs", 600000}});
    runtime::VirtualScheduler clientClock;
    // The client has its own virtual clock, so the 30-second timeout fires only when the test
    // advances that clock.
    http::QtHttpClient slowClient(clientClock, 30s);
    ApiServiceBase client(slowClient, tokens, clientClock, ApiServiceConfig::local,
                          ApiServiceBase::Options{server->baseUrl().toStdString(), {}});
    std::optional<ApiError> error;
    // No success handler is passed, since only the error callback is expected to run.
    client.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, nullptr,
                   [&](ApiError e) { error = e; });
    // The stand-in takes the fault off its table when the request arrives.
    ASSERT_TRUE(waitFor([&] { return state()["faults"].empty(); }));
    // Advancing by exactly the timeout makes the client give up, and the timeout is reported as
    // notConnected, like a refused connection.
    clientClock.advance(30s);
    ASSERT_TRUE(waitFor([&] { return error.has_value(); }));
    EXPECT_EQ(error->kind(), Kind::notConnected);
}

} // namespace
