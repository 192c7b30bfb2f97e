#include "StandInFixture.h"

#include "api-server/RequestChecks.h"

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;
using namespace std::chrono_literals;

namespace {

class RequestChecksTest : public StandInFixture {};

// One endpoint to try; a nullopt body sends the request with no body at all.
struct Call {
    std::string method;
    std::string path;
    std::optional<json> body;
};

} // namespace

TEST_F(RequestChecksTest, CallsThatNeedAnAccessTokenRefuseAnyOtherWithA401JsonError)
{
    // A real sign-in, an uploaded file and a started job give valid payloads, so every call below
    // can answer 200 with the access token and any 401 comes from the token alone.
    const json tokens = signInByQr();
    const std::string fileKey = upload(oggBytes(64));
    const json job = startJob(fileKey);
    const Call calls[] = {
        {"GET", "/v2/account", std::nullopt},
        {"POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}},
        {"POST", "/v2/jobs/transcribe", json{{"fileKey", fileKey}, {"fileDuration", 3.0}}},
        {"POST", "/v2/threads", threadPayload(fileKey, job)},
    };
    // The access token's own claims re-signed with a different key, so only the signature can be
    // what makes it fail.
    json otherKeyClaims = claimsOf(tokens["authToken"]);
    struct Case {
        const char* name;
        std::string token;
        std::string message;
    };
    const std::string access = tokens["authToken"];
    // The "payload changed" case keeps the access token's header and signature but replaces the
    // segment between the first and last dot, so the signature no longer matches the payload.
    const Case cases[] = {
        {"no token", "", "missing bearer token"},
        {"not a token", "abc.def", "token is malformed"},
        {"signed with another key", jwt::sign(otherKeyClaims, "another key"), "token signature is invalid"},
        {"payload changed after signing", access.substr(0, access.find('.') + 1) + "e30" + access.substr(access.rfind('.')),
         "token signature is invalid"},
        {"refresh token", tokens["refreshToken"], "expected an access token"},
    };
    // Each of the 4 calls meets all 5 bad tokens and then the good one, giving 20 refusals and 4
    // successes; the final 200 shows the refusals come from the token and not from a broken call.
    for (const Call& call : calls) {
        for (const Case& c : cases) {
            SCOPED_TRACE(call.path + " with " + c.name);
            const Response r = http->send(call.method, call.path, call.body, c.token);
            EXPECT_EQ(r.status, 401);
            EXPECT_EQ(r.errorMessage(), c.message);
        }
        SCOPED_TRACE(call.path + " with the access token");
        EXPECT_EQ(http->send(call.method, call.path, call.body, access).status, 200);
    }

    // The default access-token lifetime is 3600 s, so after advancing that far the same token that
    // just worked is refused as expired.
    scheduler.advance(3600s);
    const Response expired = http->send("GET", "/v2/account", std::nullopt, access);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.errorMessage(), "token expired");
}

// With an optional token, sending none and sending a valid access token must both succeed, while a
// token of the wrong kind is still refused.
TEST_F(RequestChecksTest, CallsWithOptionalTokenTakeNoneButRefuseABadOne)
{
    // Only the refresh token is kept; here it serves as the bad token because these calls expect
    // an access token when one is given.
    const std::string refresh = signInByQr()["refreshToken"];
    const Call calls[] = {
        {"POST", "/v2/auth/qr/code/", json{{"title", "t"}}},
        {"POST", "/v2/feedback", json{{"userId", "u"}, {"email", "e"}, {"content", "c"}, {"info", "i"}}},
        {"POST", "/v2/auth/email", json{{"email", "a@b.c"}, {"code", "1"}}},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.path);
        EXPECT_LT(http->send(call.method, call.path, call.body).status, 300);
        EXPECT_LT(http->send(call.method, call.path, call.body, accessToken()).status, 300);
        EXPECT_EQ(http->send(call.method, call.path, call.body, refresh).status, 401);
    }
}

// Calls that take no token answer 400 when one is sent anyway, and this includes the upload PUT to
// the URL handed out by sign-upload.
TEST_F(RequestChecksTest, CallsMadeWithoutTokenRefuseAnAuthorizationHeader)
{
    const json slot = http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, accessToken()).bodyJson();
    const json code = http->send("POST", "/v2/auth/qr/code/", json{{"title", "t"}}).bodyJson();
    // The code is confirmed first, since an unconfirmed code would be refused with 403; this way
    // the 400 can only come from the header.
    control("/__control/qr/confirm", {{"codeId", code["id"]}});

    const Response qr = http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}}, accessToken());
    EXPECT_EQ(qr.status, 400);
    EXPECT_EQ(qr.errorMessage(), "this call takes no Authorization header");
    EXPECT_EQ(http->send("POST", "/v2/auth/apple", json{{"token", "x"}}, accessToken()).status, 400);
    EXPECT_EQ(http->put(slot["uploadUrl"], oggBytes(64), accessToken()).status, 400);
}

// Each case sends one bad body and expects a 400 whose message names the key; a null value counts
// as missing, and the empty fileKey passes the type checks but fails the lookup of an uploaded
// file.
TEST_F(RequestChecksTest, MissingOrMistypedKeysAreRefusedWithA400NamingTheKey)
{
    const std::string fileKey = upload(oggBytes(64));
    struct Case {
        std::string path;
        json body;
        std::string message;
    };
    const Case cases[] = {
        {"/v2/auth/qr/code/", json::object(), "missing key \"title\""},
        {"/v2/auth/qr/code/", {{"title", 5}}, "\"title\" must be a string"},
        {"/v2/auth/qr", {{"codeId", nullptr}}, "missing key \"codeId\""},
        {"/v2/auth/apple", {{"token", ""}}, "\"token\" must not be empty"},
        {"/v2/auth/email", {{"code", "1"}}, "give either \"email\" or \"id\""},
        {"/v2/auth/email", {{"email", "not-an-address"}, {"code", "1"}}, "\"email\" is not an e-mail address"},
        {"/v2/storage/sign-upload", json::object(), "missing key \"fileExtension\""},
        {"/v2/storage/sign-upload", {{"fileExtension", ".ogg"}}, "\"fileExtension\" must be a file extension without its dot"},
        {"/v2/jobs/transcribe", {{"fileKey", fileKey}}, "missing key \"fileDuration\""},
        {"/v2/jobs/transcribe", {{"fileKey", fileKey}, {"fileDuration", "12"}}, "\"fileDuration\" must be a number"},
        {"/v2/jobs/transcribe", {{"fileKey", fileKey}, {"fileDuration", -1}}, "\"fileDuration\" must not be negative"},
        {"/v2/jobs/transcribe", {{"fileKey", fileKey}, {"fileDuration", 1}, {"engineId", 7}}, "\"engineId\" must be a string when present"},
        {"/v2/jobs/transcribe", {{"fileKey", ""}, {"fileDuration", 1}}, "no uploaded file under \"fileKey\""},
        {"/v2/feedback", {{"userId", "u"}, {"email", "e"}, {"content", "c"}}, "missing key \"info\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.dump());
        // Calls under /auth/ get no token because the QR exchange would otherwise answer with the
        // Authorization-header error instead of the key error; every other call gets the access
        // token so that the token check passes and the body check is reached.
        const Response r = http->send("POST", c.path, c.body, c.path.find("/auth/") == std::string::npos ? accessToken() : "");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.errorMessage(), c.message);
    }
}

TEST_F(RequestChecksTest, BodiesMustBeJsonObjectsAndBodilessCallsMustStayBodiless)
{
    // The raw text "fileExtension=ogg" is sent labelled as JSON. The immediately run lambda waits
    // for the request to finish, and its result is then dereferenced into a Response.
    const Response notJson = *[&] {
        auto r = http->start("POST", "/v2/storage/sign-upload", std::nullopt, accessToken(), "fileExtension=ogg",
                             "application/json");
        waitUntil([&] { return r->finished; });
        return r;
    }();
    EXPECT_EQ(notJson.status, 400);
    EXPECT_EQ(notJson.errorMessage(), "the body is not a JSON object");

    // A JSON array is valid JSON but not an object, so it is still refused with 400.
    EXPECT_EQ(http->send("POST", "/v2/storage/sign-upload", json::array({"ogg"}), accessToken()).status, 400);

    // The body is a valid JSON object, but the text/plain content type alone gets 415.
    auto wrongType = http->start("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, accessToken(), {},
                                 "text/plain");
    waitUntil([&] { return wrongType->finished; });
    EXPECT_EQ(wrongType->status, 415);

    const json tokens = signInByQr();
    // Refresh takes no body, so even an empty object is refused.
    const Response refreshWithBody = http->send("POST", "/v2/auth/refresh", json::object(), tokens["refreshToken"]);
    EXPECT_EQ(refreshWithBody.status, 400);
    EXPECT_EQ(refreshWithBody.errorMessage(), "this call takes no body");
}

TEST_F(RequestChecksTest, UnknownPathsAndWrongMethodsAnswerJsonErrors)
{
    const Response unknown = http->send("GET", "/v2/nothing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_FALSE(unknown.errorMessage().empty());
    // The code creation path has its trailing slash; without it there is no such call.
    EXPECT_EQ(http->send("POST", "/v2/auth/qr/code", json{{"title", "t"}}).status, 404);
    // The account path exists but only for other methods, so a POST there gets 405 rather than
    // 404.
    EXPECT_EQ(http->send("POST", "/v2/account", json::object(), accessToken()).status, 405);
}

// HEAD on the account answers 405. Each following GET must still get 200 and a body that parses as
// the account, which would not hold if the HEAD answer left bytes that the next read picked up.
// Three rounds check that this keeps holding.
TEST_F(RequestChecksTest, HeadAnswerLeavesTheConnectionUsableForTheNextCall)
{
    const std::string token = accessToken();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http->send("HEAD", "/v2/account", std::nullopt, token).status, 405);
        const Response next = http->send("GET", "/v2/account", std::nullopt, token);
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.bodyJson()["kind"], "user");
    }
}

// The checks themselves, without a server.
namespace {

// The body holds one value of each JSON type for the checks to read into the output variables;
// "nul" is null and is reported as missing, and 1.5 passes as a number but not as an integer,
// while 3 passes as an integer.
TEST(RequestCheckFunctionsTest, FieldChecksNameTheKeyAndTheProblem)
{
    const json body = json::parse(R"({"t":"x","e":"","n":1.5,"i":3,"o":{},"nul":null,"num":7})");
    std::string text;
    double number = 0;
    std::int64_t integer = 0;
    const json* object = nullptr;
    std::optional<std::string> optional;
    struct Case {
        const char* name;
        Problem problem;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"text", needText(body, "t", text), std::nullopt},
        {"missing text", needText(body, "absent", text), "missing key \"absent\""},
        {"null is missing", needText(body, "nul", text), "missing key \"nul\""},
        {"number as text", needText(body, "num", text), "\"num\" must be a string"},
        {"empty text", needNonEmptyText(body, "e", text), "\"e\" must not be empty"},
        {"number", needNumber(body, "n", number), std::nullopt},
        {"text as number", needNumber(body, "t", number), "\"t\" must be a number"},
        {"integer", needInteger(body, "i", integer), std::nullopt},
        {"fraction as integer", needInteger(body, "n", integer), "\"n\" must be an integer"},
        {"object", needObject(body, "o", object), std::nullopt},
        {"text as object", needObject(body, "t", object), "\"t\" must be an object"},
        {"equal text", needEqualText(body, "t", "x"), std::nullopt},
        {"other text", needEqualText(body, "t", "y"), "\"t\" must be \"y\""},
        {"optional absent", optionalText(body, "absent", optional), std::nullopt},
        {"optional number", optionalText(body, "num", optional), "\"num\" must be a string when present"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.problem, c.expected) << c.name;
}

// A UUID is accepted only as lower-case hex in hyphenated groups, so upper case, braces, missing
// hyphens and the empty string are all refused. A timestamp needs the T separator, milliseconds
// and a trailing Z. From 00:00:00.000 to 00:00:12.500 is 12,500 ms.
TEST(RequestCheckFunctionsTest, IdsAndDatesInTheFormTheAppSends)
{
    EXPECT_TRUE(isLowerCaseUuid("5b0f3c1e-8d2a-4f7b-9c61-0a1b2c3d4e5f"));
    for (const char* text : {"5B0F3C1E-8D2A-4F7B-9C61-0A1B2C3D4E5F", "{5b0f3c1e-8d2a-4f7b-9c61-0a1b2c3d4e5f}",
                             "5b0f3c1e8d2a4f7b9c610a1b2c3d4e5f", ""})
        EXPECT_FALSE(isLowerCaseUuid(text)) << text;
    EXPECT_TRUE(isTimestamp("2026-01-01T12:00:00.000Z"));
    for (const char* text : {"2026-01-01T12:00:00Z", "2026-01-01T12:00:00.000+00:00", "2026-01-01 12:00:00.000Z"})
        EXPECT_FALSE(isTimestamp(text)) << text;
    EXPECT_EQ(millisecondsBetween("2026-01-01T00:00:00.000Z", "2026-01-01T00:00:12.500Z"), 12'500);
}

// checkThreadPayload reads the ids from a payload built for file "recordings/a.ogg", the job and a
// 40 s duration. The job's start and estimated end lie its predicted 12 s apart, which is 12,000
// ms. A negative duration is then reported with the nested path in front of the key.
TEST_F(RequestChecksTest, ThreadPayloadCheckGivesTheIdsItRefersTo)
{
    json job = {{"id", "job-1"}, {"predictedDuration", 12.0}, {"engineId", "fast"}};
    json payload = threadPayload("recordings/a.ogg", job, 40.0);
    ThreadRefs refs;
    ASSERT_EQ(checkThreadPayload(payload, refs), std::nullopt);
    EXPECT_EQ(refs.localId, payload["localId"]);
    EXPECT_EQ(refs.remoteKey, "recordings/a.ogg");
    EXPECT_EQ(refs.jobId, "job-1");
    EXPECT_EQ(refs.duration, 40.0);
    EXPECT_EQ(refs.engineId, "fast");
    EXPECT_EQ(millisecondsBetween(refs.jobStartDate, refs.estimatedJobEndDate), 12'000);

    payload["json"]["sourceContent"]["content"]["duration"] = -1.0;
    EXPECT_EQ(checkThreadPayload(payload, refs), "json.sourceContent.content: \"duration\" must not be negative");
}

// jsonBody accepts application/json with a charset parameter and a one-level array inside the
// object. It answers 415 without a content type and 400 for a top-level array. A value nested
// 60,000 brackets deep is refused with 400 by jsonBody and by controlBody. controlBody needs no
// content type and reads a blank body as an empty object.
TEST(RequestCheckFunctionsTest, BodiesMustBeShallowJsonObjects)
{
    const auto request = [](const char* contentType, const std::string& body) {
        HttpRequest r;
        r.method = "POST";
        if (contentType)
            r.headers["content-type"] = contentType;
        r.body = QByteArray::fromStdString(body);
        return r;
    };
    EXPECT_FALSE(jsonBody(request("application/json; charset=utf-8", R"({"a":[1]})")).failure);
    EXPECT_EQ(jsonBody(request(nullptr, "{}")).failure->status, 415);
    EXPECT_EQ(jsonBody(request("application/json", "[]")).failure->status, 400);
    const std::string deep = R"({"a":)" + std::string(60'000, '[') + std::string(60'000, ']') + "}";
    EXPECT_EQ(jsonBody(request("application/json", deep)).failure->status, 400);
    EXPECT_EQ(controlBody(request(nullptr, deep)).failure->status, 400);
    EXPECT_EQ(controlBody(request(nullptr, " ")).object, json::object());
}

} // namespace
