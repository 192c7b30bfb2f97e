/*
 * Tests the API client's request layer against a scripted HTTP client and a virtual clock: service
 * configuration parsing, bearer headers, how each HTTP answer or transport failure maps onto an
 * ApiError kind, the path, body and token each endpoint sends, and what is printed or refused.
 * Fixture tests queue answers with http.enqueue, start a call on api, then drive delivery with
 * scheduler.runPending or advance, since outcomes come from scheduled work and not inside the
 * call. Parameterized suites list cases as plain structs whose name field becomes the gtest case
 * name.
 */
#include "ApiTestSupport.h"

#include "foundation/Debug.h"

#include <cstdlib>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::ApiFixture;
using Kind = ApiError::Kind;

namespace {

// Every config must round-trip through its raw string, and no base address ends in '/', so a path
// that begins with '/' joins it with a single slash.
TEST(ApiServiceConfigTest, RawValuesBaseAddressesAndEnvironment)
{
    for (ApiServiceConfig config : allApiServiceConfigs)
        EXPECT_EQ(apiServiceConfigFromRaw(rawValue(config)), config);
    // A capitalized name and the empty string both parse to nothing rather than to a config.
    EXPECT_FALSE(apiServiceConfigFromRaw("Prod"));
    EXPECT_FALSE(apiServiceConfigFromRaw(""));
    EXPECT_EQ(baseAddress(ApiServiceConfig::local), "http://127.0.0.1:3000");
    for (ApiServiceConfig config : allApiServiceConfigs)
        EXPECT_NE(baseAddress(config).back(), '/');

    // The variable is process-wide, so it is cleared before and after; unset or unrecognized
    // values fall back to prod, and a recognized one selects its config.
    unsetenv("MURMURIX_API_ENV");
    EXPECT_EQ(apiServiceConfigFromEnvironment(), ApiServiceConfig::prod);
    setenv("MURMURIX_API_ENV", "local", 1);
    EXPECT_EQ(apiServiceConfigFromEnvironment(), ApiServiceConfig::local);
    setenv("MURMURIX_API_ENV", "nowhere", 1);
    EXPECT_EQ(apiServiceConfigFromEnvironment(), ApiServiceConfig::prod);
    unsetenv("MURMURIX_API_ENV");
}

using ApiHeadersTest = ApiFixture;

// The fixture starts with "access" and "refresh" as tokens; each choice yields exactly one
// Authorization header and none yields nothing.
TEST_F(ApiHeadersTest, OneBearerHeaderForTheChosenTokenOrNone)
{
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(api.headers(ApiTokenChoice::auth), (Headers{{"Authorization", "Bearer access"}}));
    EXPECT_EQ(api.headers(ApiTokenChoice::refresh), (Headers{{"Authorization", "Bearer refresh"}}));
    EXPECT_FALSE(api.headers(ApiTokenChoice::none));
    // Clearing the auth token removes only the auth header; the refresh header still appears.
    tokens.setAuthToken(std::nullopt);
    EXPECT_FALSE(api.headers(ApiTokenChoice::auth));
    EXPECT_TRUE(api.headers(ApiTokenChoice::refresh));
    // Under the local config the fixture uses, url() puts the base address in front of the path
    // unchanged.
    EXPECT_EQ(api.url("/v2/account"), "http://127.0.0.1:3000/v2/account");
}

// One scripted answer and the outcome it must produce; code and details are compared only when the
// expected kind is httpError.
struct MappingCase {
    const char* name;
    http::FakeHttpClient::Answer answer;
    std::optional<Kind> error; // nothing: success
    int code = 0;
    std::string details;
    nlohmann::json value = nlohmann::json::object();
};

// Builds a success case; value defaults to the empty object, which is what a 204 or "{}" must
// yield.
MappingCase succeeds(const char* name, http::FakeHttpClient::Answer answer,
                     nlohmann::json value = nlohmann::json::object())
{
    return MappingCase{name, std::move(answer), std::nullopt, 0, "", std::move(value)};
}

// Builds a failure case; other kinds leave code at 0 and details empty, since only httpError
// compares them.
MappingCase fails(const char* name, http::FakeHttpClient::Answer answer, Kind kind, int code = 0,
                  std::string details = "")
{
    return MappingCase{name, std::move(answer), kind, code, std::move(details), nlohmann::json::object()};
}

class ApiErrorMappingTest : public ApiFixture, public testing::WithParamInterface<MappingCase> {};

TEST_P(ApiErrorMappingTest, RequestEndsWithTheMappedOutcome)
{
    const MappingCase& c = GetParam();
    http.enqueue(c.answer);
    Outcome<JsonObject> outcome;
    auto [ok, fail] = capture(outcome);
    api.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, ok, fail);
    // Still monostate right after request(), which shows the callback runs from the scheduler and
    // not synchronously.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome)) << "delivered inside the call";
    // Sixty seconds passes the fake client's 30-second timeout set in the fixture, so a hanging
    // answer ends as notConnected and every other case has been delivered by then.
    scheduler.advance(60s);
    if (!c.error) {
        ASSERT_TRUE(std::holds_alternative<JsonObject>(outcome));
        EXPECT_EQ(std::get<JsonObject>(outcome), c.value);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
    const ApiError& error = std::get<ApiError>(outcome);
    EXPECT_EQ(error.kind(), *c.error) << error.debugDescription();
    // Every mapped error has an empty user-facing description; only debugDescription carries
    // detail.
    EXPECT_EQ(error.localizedDescription(), "");
    if (*c.error == Kind::httpError) {
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.details(), c.details);
    }
}

using A = http::FakeHttpClient::Answer;
using U = http::UrlErrorCode;
// A 204 with an empty body succeeds as {}, while a 205 with one is malformed. A 2xx JSON value
// that is no object is malformedResponse, but empty or unparseable text is networkError. Error
// statuses with a parseable body become httpError whose details are error.message when it is a
// string, else "unknown". Timeouts, refusals, offline and dropped links are notConnected; host,
// DNS, TLS and redirect-loop failures are cantReachServer. Bodies over maxResponseBytes are
// malformedResponse at any status, and a cross-origin redirect or bad address is networkError.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApiErrorMappingTest,
    testing::Values(
        succeeds("NoContentIsEmptyObject", A::json(204, "")),
        fails("ResetContentIsMalformed", A::json(205, ""), Kind::malformedResponse),
        succeeds("EmptyObject", A::json(200, "{}")),
        succeeds("Object", A::json(201, R"({"id":"x"})"), nlohmann::json{{"id", "x"}}),
        fails("ArrayIsMalformed", A::json(200, "[]"), Kind::malformedResponse),
        fails("FragmentIsMalformed", A::json(200, "42"), Kind::malformedResponse),
        fails("NullIsMalformed", A::json(200, "null"), Kind::malformedResponse),
        fails("EmptyOkIsNetworkError", A::json(200, ""), Kind::networkError),
        fails("NotJsonIsNetworkError", A::json(200, "<html>"), Kind::networkError),
        fails("UnauthorizedWithMessage", A::json(401, R"({"error":{"message":"expired"}})"), Kind::httpError, 401,
              "expired"),
        fails("UnauthorizedWithTextError", A::json(401, R"({"error":"expired"})"), Kind::httpError, 401,
                    "unknown"),
        fails("UnauthorizedWithNumberMessage", A::json(401, R"({"error":{"message":5}})"), Kind::httpError, 401,
              "unknown"),
        fails("ServerErrorWithArray", A::json(500, "[1]"), Kind::httpError, 500, "unknown"),
        fails("UnauthorizedEmptyIsNetworkError", A::json(401, ""), Kind::networkError),
        fails("Timeout", A::transport(U::timedOut), Kind::notConnected),
        fails("NoAnswerTimesOut", A::hang(), Kind::notConnected),
        fails("Refused", A::transport(U::cannotConnectToHost), Kind::notConnected),
        fails("Offline", A::transport(U::notConnectedToInternet), Kind::notConnected),
        fails("Dropped", A::transport(U::networkConnectionLost), Kind::notConnected),
        fails("UnknownHost", A::transport(U::cannotFindHost), Kind::cantReachServer),
        fails("DnsFailure", A::transport(U::dnsLookupFailed), Kind::cantReachServer),
        fails("TlsFailure", A::transport(U::secureConnectionFailed), Kind::cantReachServer),
        fails("Redirects", A::transport(U::httpTooManyRedirects), Kind::cantReachServer),
        fails("RedirectToAnotherOrigin", A::redirect(307, "https://elsewhere.example/v2/account"), Kind::networkError),
        fails("AnswerOverTheCap", A::json(200, R"({"id":")" + std::string(http::maxResponseBytes, 'x') + R"("})"),
              Kind::malformedResponse),
        fails("ErrorAnswerOverTheCap", A::json(500, std::string(http::maxResponseBytes + 1, ' ')),
              Kind::malformedResponse),
        fails("BadAddress", A::transport(U::badURL), Kind::networkError)),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// Covers each listed kind and an httpError with a message; the user-facing text stays empty for
// all of them.
TEST(ApiErrorTest, EveryCaseHasAnEmptyUserFacingDescription)
{
    for (Kind kind : {Kind::httpError, Kind::networkError, Kind::failedToFormRequest, Kind::malformedResponse,
                      Kind::parsingFailed, Kind::notConnected, Kind::cantReachServer, Kind::generic})
        EXPECT_EQ(ApiError(kind).localizedDescription(), "");
    EXPECT_EQ(ApiError::httpError(401, "m").localizedDescription(), "");
}

using ApiRequestTest = ApiFixture;

// The token is read as each request is built: with no auth token the header is absent, and a token
// set later appears on the next call.
TEST_F(ApiRequestTest, SignedOutAuthRequestCarriesNoAuthorizationHeader)
{
    tokens.setAuthToken(std::nullopt);
    // Null success and failure callbacks are allowed; header() reads the last recorded request.
    api.createQrCode("Desk", nullptr, nullptr);
    EXPECT_FALSE(header("Authorization"));
    tokens.setAuthToken("later");
    api.createQrCode("Desk", nullptr, nullptr);
    EXPECT_EQ(header("Authorization"), "Bearer later");
}

// One endpoint call and its single request: the path after the base address, the JSON body
// (nothing for a body-less call) and the Authorization value, or nothing when no token is sent.
struct EndpointCase {
    const char* name;
    std::function<void(ApiServiceBase&)> call;
    std::string url;
    std::optional<nlohmann::json> body;
    std::optional<std::string> authorization;
};

class ApiEndpointTest : public ApiFixture, public testing::WithParamInterface<EndpointCase> {};

// runPending lets any scheduled send happen; every listed endpoint must then have sent exactly one
// POST.
TEST_P(ApiEndpointTest, SendsPathBodyAndToken)
{
    const EndpointCase& c = GetParam();
    c.call(api);
    scheduler.runPending();
    ASSERT_EQ(http.requests().size(), 1u);
    const auto& sent = lastRequest();
    EXPECT_EQ(sent.request.method, http::Method::post);
    EXPECT_EQ(sent.request.url, "http://127.0.0.1:3000" + c.url);
    EXPECT_EQ(sent.request.parameters, c.body);
    EXPECT_EQ(header("Authorization"), c.authorization);
}

// Apple and QR sign-in send no token and all others send the auth token; the email body carries
// either email or id beside the code; unreserved characters go into the QR path as they are; with
// the fixture's empty engineId the transcribe body has no engineId.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, ApiEndpointTest,
    testing::Values(
        EndpointCase{"AuthApple", [](ApiServiceBase& a) { a.authApple("t", nullptr, nullptr); }, "/v2/auth/apple",
                     nlohmann::json{{"token", "t"}}, std::nullopt},
        EndpointCase{"AuthEmail", [](ApiServiceBase& a) { a.authEmail("e@x", "1", nullptr, nullptr); },
                     "/v2/auth/email", nlohmann::json{{"code", "1"}, {"email", "e@x"}}, "Bearer access"},
        EndpointCase{"AuthEmailById", [](ApiServiceBase& a) { a.authEmailById("i", "1", nullptr, nullptr); },
                     "/v2/auth/email", nlohmann::json{{"code", "1"}, {"id", "i"}}, "Bearer access"},
        EndpointCase{"AuthQr", [](ApiServiceBase& a) { a.authQr("c1", nullptr, nullptr); }, "/v2/auth/qr",
                     nlohmann::json{{"codeId", "c1"}}, std::nullopt},
        EndpointCase{"CreateQrCode", [](ApiServiceBase& a) { a.createQrCode("Mac", nullptr, nullptr); },
                     "/v2/auth/qr/code/", nlohmann::json{{"title", "Mac"}}, "Bearer access"},
        EndpointCase{"CheckQrCode", [](ApiServiceBase& a) { a.checkQrCode("c1", nullptr, nullptr); },
                     "/v2/auth/qr/code/c1/check", std::nullopt, "Bearer access"},
        EndpointCase{"CheckQrCodeOfUnreservedCharacters",
                     [](ApiServiceBase& a) { a.checkQrCode("A-z_0.9~", nullptr, nullptr); },
                     "/v2/auth/qr/code/A-z_0.9~/check", std::nullopt, "Bearer access"},
        EndpointCase{"Feedback",
                     [](ApiServiceBase& a) {
                         // Spaces, tabs and newlines around email and content are trimmed, while
                         // info keeps its leading space and trailing newline.
                         a.sendFeedback("u1", "  me@x \n", "\n hello  \t", " uid:d\n", nullptr, nullptr);
                     },
                     "/v2/feedback",
                     nlohmann::json{{"userId", "u1"}, {"email", "me@x"}, {"content", "hello"}, {"info", " uid:d\n"}},
                     "Bearer access"},
        EndpointCase{"SignUpload", [](ApiServiceBase& a) { a.signUpload("ogg", nullptr, nullptr); },
                     "/v2/storage/sign-upload", nlohmann::json{{"fileExtension", "ogg"}}, "Bearer access"},
        EndpointCase{"TranscribeWithoutEngine", [](ApiServiceBase& a) { a.startTranscribeJob("k1", 12.5); },
                     "/v2/jobs/transcribe", nlohmann::json{{"fileKey", "k1"}, {"fileDuration", 12.5}},
                     "Bearer access"}),
    [](const testing::TestParamInfo<EndpointCase>& info) { return info.param.name; });

// The Options callback reads engineId on each call, so setting it here adds it to the body, and
// the answer's engineId is parsed back into the job.
TEST_F(ApiRequestTest, TranscriptionCarriesTheConfiguredEngine)
{
    engineId = "whisper-2";
    http.enqueue(Answer::json(200, R"({"id":"j1","state":"processing","engineId":"whisper-2"})"));
    std::optional<runtime::Result<ApiTranscribeJob, ApiError>> result;
    // storeResult writes the task's result into result once the scheduler runs it; task stays in
    // scope until then.
    auto task = test::storeResult(api.startTranscribeJob("k1", 3.0), result);
    scheduler.runPending();
    EXPECT_EQ(lastRequest().request.parameters,
              (nlohmann::json{{"fileKey", "k1"}, {"fileDuration", 3.0}, {"engineId", "whisper-2"}}));
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value().id, "j1");
    EXPECT_EQ(result->value().engineId, "whisper-2");
}


// A caller that takes no result (the feedback form, a fire-and-forget call) has succeeded with
// any 2xx, whatever the body holds.
TEST_F(ApiRequestTest, TwoHundredWithoutASuccessCallbackIsNoFailure)
{
    // Each body goes through request() with a null success callback and through sendFeedback, one
    // queued answer for each call in that order.
    for (const std::string& body : {std::string(R"({"id":"f1"})"), std::string("[]"), std::string("7")}) {
        SCOPED_TRACE(body);
        std::optional<ApiError> failure;
        http.enqueue(Answer::json(200, body));
        api.request("/v2/feedback", nlohmann::json::object(), http::Method::post, ApiTokenChoice::auth, nullptr,
                    [&](ApiError e) { failure = e; });
        http.enqueue(Answer::json(200, body));
        api.sendFeedback("u", "e@x.y", "text", "uid:-", nullptr, [&](ApiError e) { failure = e; });
        scheduler.runPending();
        EXPECT_FALSE(failure) << failure->debugDescription();
    }
    std::optional<ApiError> failure;
    // A 500 still reaches the failure callback with code 500, so only the body's shape is ignored,
    // not the status.
    http.enqueue(Answer::json(500, "{}"));
    api.sendFeedback("u", "e@x.y", "text", "uid:-", nullptr, [&](ApiError e) { failure = e; });
    scheduler.runPending();
    ASSERT_TRUE(failure) << "a failure still fails";
    EXPECT_EQ(failure->code(), 500);
}

// The body of a failed answer is printed, but never more than a few KB of it.
TEST_F(ApiRequestTest, APrintedErrorBodyIsCutWithItsSize)
{
    // A 3,000,000-character message makes a 3,000,024-byte body: 21 bytes of JSON before it and 3
    // after, the size the printed note must show.
    const std::string message(3'000'000, 'x');
    http.enqueue(Answer::json(500, R"({"error":{"message":")" + message + R"("}})"));
    std::optional<ApiError> failure;
    testing::internal::CaptureStdout();
    api.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, nullptr,
                [&](ApiError e) { failure = e; });
    scheduler.runPending();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->details(), message) << "the error keeps the whole message";
    // details() keeps all 3,000,000 characters while both the debug text and everything printed
    // stay under 8 KB.
    EXPECT_LT(failure->debugDescription().size(), 8'192u) << "what logs print of it is cut";
    EXPECT_LT(printed.size(), 8'192u);
    EXPECT_NE(printed.find("(3000024 bytes)"), std::string::npos) << printed.substr(0, 200);
}

// Nested beyond any answer's need: a clear failure, not a crash while copying or printing it.
TEST_F(ApiRequestTest, DeeplyNestedAnswersFailCleanly)
{
    // 60,000 brackets on each side, placed under error.more beside a valid message; a 200 and a
    // 401 must both end as networkError rather than success or httpError.
    const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
    for (int status : {200, 401}) {
        SCOPED_TRACE(status);
        http.enqueue(Answer::json(status, R"({"error":{"message":"x","more":)" + deep + "}}"));
        std::optional<ApiError> failure;
        // A non-null success callback is passed, since without one any 2xx succeeds whatever its
        // body.
        api.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth, [](JsonObject) {},
                    [&](ApiError e) { failure = e; });
        scheduler.runPending();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), Kind::networkError);
    }
}

// Tokens are credentials: signing in by QR and sending the refresh token print neither, whether
// the call succeeds or fails.
TEST_F(ApiRequestTest, SignInAndRefreshPrintNoToken)
{
    // Distinct marker strings let stdout be searched for each token, including the stored refresh
    // token that goes out in a header.
    const std::string issuedAccess = "issued-access-7c1e", issuedRefresh = "issued-refresh-9d2f";
    tokens.setRefreshToken("stored-refresh-4b8a");
    const std::string tokenPair =
        R"({"authToken":")" + issuedAccess + R"(","refreshToken":")" + issuedRefresh + R"("})";
    const std::string refused = R"({"error":{"message":"session not found"}})";
    testing::internal::CaptureStdout();
    // The first round answers both calls with 200 and tokens, the second with 401 and an error, so
    // success and failure paths both print.
    for (const std::string& answer : {tokenPair, refused}) {
        int status = answer == tokenPair ? 200 : 401;
        http.enqueue(Answer::json(status, answer));
        api.authQr("code-1", [](ApiAuthTokens) {}, [](ApiError) {});
        http.enqueue(Answer::json(status, status == 200 ? R"({"authToken":")" + issuedAccess + R"("})" : refused));
        // The refresh choice puts the stored refresh token in the header, which the check below
        // reads from this last request.
        api.request("/v2/auth/refresh", std::nullopt, http::Method::post, ApiTokenChoice::refresh,
                    parseAuthToken([](std::string) {}, [](ApiError) {}), [](ApiError) {});
        scheduler.runPending();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(header("Authorization"), "Bearer stored-refresh-4b8a");
    for (const std::string& token : {issuedAccess, issuedRefresh, std::string("stored-refresh-4b8a")})
        EXPECT_EQ(printed.find(token), std::string::npos) << token << " in: " << printed;
}

// A redirect to another origin is a failure of its own: it names what was asked, the status and
// the origin it pointed to (never the whole address), and is retried like a server failure.
TEST_F(ApiRequestTest, ARefusedRedirectIsLoggedWithItsStatusAndTarget)
{
    http.enqueue(Answer::redirect(308, "https://elsewhere.example:8443/v2/auth/refresh?code=secret"));
    std::optional<ApiError> failure;
    testing::internal::CaptureStdout();
    api.request("/v2/auth/refresh", std::nullopt, http::Method::post, ApiTokenChoice::refresh, nullptr,
                [&](ApiError e) { failure = e; });
    scheduler.runPending();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failure);
    // The ApiError is networkError, with the HTTP layer's redirected error and its 308 status kept
    // as underlying().
    EXPECT_EQ(failure->kind(), Kind::networkError);
    ASSERT_TRUE(failure->underlying());
    EXPECT_EQ(failure->underlying()->kind, http::HttpError::Kind::redirected);
    EXPECT_EQ(failure->underlying()->status, 308);
    // Both stdout and Debug's remote log must name method, path, status and the target's scheme,
    // host and port, while its query, holding "secret", appears in neither.
    for (const std::string& text : {printed, foundation::Debug::shared().remoteLog()}) {
        EXPECT_NE(text.find("POST /v2/auth/refresh: Refused a redirect (status 308): to https://elsewhere.example:8443"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("secret"), std::string::npos);
    }
}

// A value from the server that goes into a path stays one segment: "." and ".." would address
// another endpoint, and an escaped "/" becomes one again behind a decoding proxy.
TEST_F(ApiRequestTest, ACodeIdThatIsNoPathSegmentIsRefusedWithoutSending)
{
    // Dot segments, empty, a slash, traversal with query and fragment, a percent-escape, a space,
    // the escaped bytes and one byte over maxIdBytes must each fail with failedToFormRequest.
    for (const std::string& id : {std::string(".."), std::string("."), std::string(""), std::string("a/b"),
                                  std::string("../../v2/account?x=1#"), std::string("%2e%2e"), std::string("a b"),
                                  std::string("\xC3\xA9"), std::string(maxIdBytes + 1, 'a')}) {
        SCOPED_TRACE(id.substr(0, 40));
        Outcome<ApiAuthQrCheck> outcome;
        auto [ok, fail] = capture(outcome);
        api.checkQrCode(id, ok, fail);
        // A refusal made before anything is sent is still delivered from the scheduler, not inside
        // checkQrCode.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome)) << "delivered inside the call";
        scheduler.runPending();
        ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
        EXPECT_EQ(std::get<ApiError>(outcome).kind(), Kind::failedToFormRequest);
    }
    // No refused id reached the HTTP client.
    EXPECT_TRUE(http.requests().empty());
    // An id of exactly maxIdBytes is accepted and becomes the first recorded request.
    api.checkQrCode(std::string(maxIdBytes, 'a'), nullptr, nullptr);
    EXPECT_EQ(http.requests().size(), 1u) << "the longest id still goes";
}

// An upload address, the config it is checked under, and whether uploadAddressProblem must find no
// problem.
struct AddressCase {
    const char* url;
    ApiServiceConfig config;
    bool allowed;
};

// A recording goes only to an https address, or over plain http to this machine when the app
// talks to the local stand-in; anything else (a file: address would write it to disk) is refused.
TEST(UploadAddressTest, OnlyHttpsOrTheLocalStandIn)
{
    using C = ApiServiceConfig;
    const AddressCase cases[] = {
        {"https://storage.example/put?sig=1", C::prod, true},
        {"HTTPS://storage.example/put", C::prod, true},
        {"https://127.0.0.1:9/put", C::local, true},
        {"http://storage.example/put", C::prod, false},
        {"http://127.0.0.1:3000/upload/a", C::prod, false},
        {"http://127.0.0.1:3000/upload/a", C::staging, false},
        {"http://127.0.0.1:3000/upload/a", C::local, true},
        {"http://localhost:3000/upload/a", C::local, true},
        {"http://[::1]:3000/upload/a", C::local, true},
        {"http://10.0.0.7/upload/a", C::local, false},
        {"file:///tmp/recording.ogg", C::local, false},
        {"file://localhost/tmp/recording.ogg", C::prod, false},
        {"ftp://storage.example/put", C::prod, false},
        {"data:text/plain,x", C::prod, false},
        {"", C::prod, false},
        {"storage.example/put", C::prod, false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " in " + rawValue(c.config));
        // uploadAddressProblem yields a truthy problem when refusing, so its negation is the
        // allowed flag.
        EXPECT_EQ(!ApiServiceBase::uploadAddressProblem(c.url, c.config), c.allowed);
    }
}

// A file: upload address fails as parsingFailed, the log names the "file" scheme in quotes, and
// the one recorded request is the sign call, so no upload follows.
TEST_F(ApiRequestTest, SignUploadWithARefusedAddressFailsAndNothingIsSent)
{
    http.enqueue(Answer::json(200, R"({"fileKey":"k","uploadUrl":"file://localhost/tmp/x.ogg"})"));
    Outcome<ApiSignedUpload> outcome;
    auto [ok, fail] = capture(outcome);
    testing::internal::CaptureStdout();
    api.signUpload("ogg", ok, fail);
    scheduler.runPending();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
    EXPECT_EQ(std::get<ApiError>(outcome).kind(), Kind::parsingFailed);
    EXPECT_NE(printed.find("\"file\""), std::string::npos) << printed;
    EXPECT_EQ(http.requests().size(), 1u);
}

// One shape of "error" added beside otherwise complete sign-upload and transcribe answers.
struct StatedErrorCase {
    const char* name;
    const char* error; // the "error" member's JSON, beside a complete model
    std::optional<std::string> details; // the failure's message; nothing: the answer passes
};

class ApiStatedErrorTest : public ApiFixture, public testing::WithParamInterface<StatedErrorCase> {};

// A 200 whose body is the API's error fails with its message, although the upload address or
// the job could be read from it; an "error" of another shape is no error.
TEST_P(ApiStatedErrorTest, ASuccessInTheErrorShapeFailsWithTheServersMessage)
{
    const StatedErrorCase& c = GetParam();
    // The same error member is appended to both answers, queued for signUpload and then
    // startTranscribeJob.
    const std::string error = std::string(R"(,"error":)") + c.error;
    http.enqueue(Answer::json(200, R"({"fileKey":"k","uploadUrl":"https://s.example/k")" + error + "}"));
    http.enqueue(Answer::json(200, R"({"id":"j","state":"processing")" + error + "}"));
    Outcome<ApiSignedUpload> signedUpload;
    auto [ok, fail] = capture(signedUpload);
    api.signUpload("ogg", ok, fail);
    std::optional<runtime::Result<ApiTranscribeJob, ApiError>> job;
    auto task = test::storeResult(api.startTranscribeJob("k", 1.0), job);
    scheduler.runPending();

    ASSERT_TRUE(job);
    if (!c.details) {
        EXPECT_EQ(std::get<ApiSignedUpload>(signedUpload).fileKey, "k");
        ASSERT_TRUE(job->ok()) << job->error().debugDescription();
        EXPECT_EQ(job->value().id, "j");
        return;
    }
    ASSERT_TRUE(std::holds_alternative<ApiError>(signedUpload));
    ASSERT_FALSE(job->ok());
    // Both calls must fail alike: httpError carrying the 200 status and the server's message.
    for (const ApiError& failure : {std::get<ApiError>(signedUpload), job->error()}) {
        EXPECT_EQ(failure.kind(), Kind::httpError);
        EXPECT_EQ(failure.code(), 200);
        EXPECT_EQ(failure.details(), *c.details);
    }
}

// An object error fails with its string message or "unknown"; a string, null or false error lets
// the answer through.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiStatedErrorTest,
    testing::Values(StatedErrorCase{"WithMessage", R"({"message":"quota exceeded"})", "quota exceeded"},
                    StatedErrorCase{"WithoutMessage", R"({"code":7})", "unknown"},
                    StatedErrorCase{"EmptyObject", "{}", "unknown"},
                    StatedErrorCase{"Text", R"("quota exceeded")", std::nullopt},
                    StatedErrorCase{"Null", "null", std::nullopt},
                    StatedErrorCase{"False", "false", std::nullopt}),
    [](const testing::TestParamInfo<StatedErrorCase>& info) { return info.param.name; });

} // namespace
