/*
 * Tests the JSON models of the server API and how parse failures surface through the API client. A
 * table runs each model's `fromJson` over sample bodies and records only whether it produced a
 * value. Further tests pin the inclusive size bounds on ids, emails and tokens, the optional
 * fields that are dropped rather than failing the answer, the storable round trip of transcription
 * jobs, and the plausibility filter on predicted durations. The fixture tests send scripted
 * answers through the real `api` object. They show which error kind a malformed body becomes for
 * each endpoint family, which token the refresh call sends, and that a 204 from feedback counts as
 * success.
 */
#include "ApiTestSupport.h"

#include <cmath>

using namespace murmurix;
using namespace murmurix::server;
using test::ApiFixture;
using nlohmann::json;

namespace {

struct ParseCase {
    const char* name;
    std::function<bool(const json&)> parses;
    const char* body;
    bool ok;
};

class ApiModelParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ApiModelParseTest, ParsesOrRejects)
{
    EXPECT_EQ(GetParam().parses(json::parse(GetParam().body)), GetParam().ok);
}

template <typename T>
std::function<bool(const json&)> parser()
{
    // Reduces a model to "did `fromJson` give a value", so that different models fit in one
    // parameter table.
    return [](const json& j) { return T::fromJson(j).has_value(); };
}

INSTANTIATE_TEST_SUITE_P(
    Models, ApiModelParseTest,
    testing::Values(
        ParseCase{"AccountUser", parser<ApiAccount>(), R"({"id":"a","kind":"user","extra":1})", true},
        ParseCase{"AccountUnknownKindText", parser<ApiAccount>(), R"({"id":"a","kind":"admin"})", false},
        ParseCase{"AccountKindCase", parser<ApiAccount>(), R"({"id":"a","kind":"User"})", false},
        ParseCase{"AccountNoKind", parser<ApiAccount>(), R"({"id":"a"})", false},
        ParseCase{"AccountNullId", parser<ApiAccount>(), R"({"id":null,"kind":"user"})", false},
        ParseCase{"Tokens", parser<ApiAuthTokens>(), R"({"authToken":"a","refreshToken":"r"})", true},
        ParseCase{"TokensNoRefresh", parser<ApiAuthTokens>(), R"({"authToken":"a"})", false},
        ParseCase{"ShortToken", parser<ApiAuthShort>(), R"({"authToken":"a"})", true},
        ParseCase{"ShortTokenNumber", parser<ApiAuthShort>(), R"({"authToken":1})", false},
        ParseCase{"QrCodeIntegralExpiry", parser<ApiAuthQrCode>(),
                  R"({"id":"q","title":"t","expireTime":1767225600,"isActive":true})", true},
        ParseCase{"QrCodeTextExpiry", parser<ApiAuthQrCode>(),
                  R"({"id":"q","title":"t","expireTime":"1767225600","isActive":true})", false},
        ParseCase{"QrCodeActiveAsNumber", parser<ApiAuthQrCode>(),
                  R"({"id":"q","title":"t","expireTime":1.5,"isActive":1})", false},
        // The id goes into the path of the status check.
        ParseCase{"QrCodeDotDotId", parser<ApiAuthQrCode>(),
                  R"({"id":"..","title":"t","expireTime":1.5,"isActive":true})", false},
        ParseCase{"QrCodeIdWithSlash", parser<ApiAuthQrCode>(),
                  R"({"id":"../account","title":"t","expireTime":1.5,"isActive":true})", false},
        ParseCase{"QrCodeUuidId", parser<ApiAuthQrCode>(),
                  R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","title":"t","expireTime":1.5,"isActive":true})",
                  true},
        ParseCase{"QrCheck", parser<ApiAuthQrCheck>(),
                  R"({"isAttachedToAccount":false,"isValidForAuth":true,"wasAuthorized":false})", true},
        ParseCase{"QrCheckNoWasAuthorized", parser<ApiAuthQrCheck>(),
                  R"({"isAttachedToAccount":false,"isValidForAuth":true})", false},
        ParseCase{"SignedUpload", parser<ApiSignedUpload>(), R"({"fileKey":"k","uploadUrl":"http://h/p"})", true},
        ParseCase{"SignedUploadNoUrl", parser<ApiSignedUpload>(), R"({"fileKey":"k"})", false},
        ParseCase{"Job", parser<ApiTranscribeJob>(), R"({"id":"j","state":"done"})", true},
        ParseCase{"JobUnknownState", parser<ApiTranscribeJob>(), R"({"id":"j","state":"queued"})", false},
        ParseCase{"JobTextDuration", parser<ApiTranscribeJob>(),
                  R"({"id":"j","state":"processing","predictedDuration":"12"})", true}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A value may be as long as its bound and not a byte longer: a longer one, required or not,
// fails the whole answer.
TEST(ApiModelBoundsTest, AValuePastItsBoundFailsTheAnswer)
{
    struct Case {
        const char* name;
        std::function<bool(const json&)> parses;
        std::function<json(const std::string&)> body;
        std::size_t bound;
    };
    const Case cases[] = {
        {"AccountId", parser<ApiAccount>(), [](const std::string& v) { return json{{"id", v}, {"kind", "user"}}; },
         maxIdBytes},
        {"AccountEmail", parser<ApiAccount>(),
         [](const std::string& v) { return json{{"id", "a"}, {"kind", "user"}, {"email", v}}; }, maxEmailBytes},
        {"AuthToken", parser<ApiAuthTokens>(),
         [](const std::string& v) { return json{{"authToken", v}, {"refreshToken", "r"}}; }, maxTokenBytes},
        {"RefreshToken", parser<ApiAuthTokens>(),
         [](const std::string& v) { return json{{"authToken", "a"}, {"refreshToken", v}}; }, maxTokenBytes},
        {"RefreshedToken", parser<ApiAuthShort>(), [](const std::string& v) { return json{{"authToken", v}}; },
         maxTokenBytes},
        {"QrCodeId", parser<ApiAuthQrCode>(),
         [](const std::string& v) { return json{{"id", v}, {"title", "t"}, {"expireTime", 1}, {"isActive", true}}; },
         maxIdBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value exactly `bound` bytes long parses, and one more byte fails the whole answer.
        EXPECT_TRUE(c.parses(c.body(std::string(c.bound, 'a'))));
        EXPECT_FALSE(c.parses(c.body(std::string(c.bound + 1, 'a'))));
    }
}

TEST(ApiModelFieldsTest, OptionalFieldsOfTheWrongKindAreAbsent)
{
    // A null email is read as no email, and the account is still accepted.
    auto account = ApiAccount::fromJson(json::parse(R"({"id":"a","kind":"anonymous","email":null})"));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->kind, ApiAccount::Kind::anonymous);
    EXPECT_FALSE(account->email);

    auto job = ApiTranscribeJob::fromJson(json::parse(
        R"({"id":"j","state":"processing","predictedDuration":"12","engineId":"","resultText":7})"));
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->predictedDuration);
    // An empty `engineId` is kept as a value, while a numeric `resultText` and a text duration are
    // dropped.
    EXPECT_EQ(job->engineId, "");
    EXPECT_FALSE(job->resultText);

    auto code = ApiAuthQrCode::fromJson(json::parse(R"({"id":"q","title":"t","expireTime":17,"isActive":false})"));
    ASSERT_TRUE(code);
    EXPECT_DOUBLE_EQ(code->expireTime, 17.0);
}

TEST(ApiTranscribeJobStorableTest, RoundTripsWithAndWithoutOptionals)
{
    ApiTranscribeJob full{"j", ApiTranscribeJob::State::done, "text", "title", "en", 12.5, "eng"};
    ApiTranscribeJob bare{"j2", ApiTranscribeJob::State::processing, {}, {}, {}, {}, {}};
    for (const auto& job : {full, bare})
        EXPECT_EQ(ApiTranscribeJob::fromStorable(job.toStorable()), job);
    EXPECT_FALSE(ApiTranscribeJob::fromStorable(std::nullopt));
    // A dictionary with no state, or with an unknown state, is not a job.
    EXPECT_FALSE(ApiTranscribeJob::fromStorable(foundation::PlistValue(foundation::PlistDict{{"id", "j"}})));
    EXPECT_FALSE(ApiTranscribeJob::fromStorable(
        foundation::PlistValue(foundation::PlistDict{{"id", "j"}, {"state", "later"}})));
}

// A predicted duration that is no plausible length is dropped where the job enters, from the
// answer and from the stored queue alike, so the job still serves with the default estimate.
TEST(ApiTranscribeJobDurationTest, ImplausiblePredictionsAreReadAsAbsent)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // 0 and 604800 are the smallest and largest values that are kept. 604801, negative values and
    // huge values are all read as absent.
    const Case cases[] = {
        {"0", 0.0},       {"12.5", 12.5},        {"604800", 604800.0}, {"604801", std::nullopt},
        {"-1", std::nullopt}, {"1e308", std::nullopt}, {"-1e308", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto job = ApiTranscribeJob::fromJson(
            json::parse(std::string(R"({"id":"j","state":"processing","predictedDuration":)") + c.text + "}"));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->predictedDuration, c.expected);
        // The same value is fed through the storage path as well, to show that the filter applies
        // there too and not only to fresh answers.
        ApiTranscribeJob stored{"j", ApiTranscribeJob::State::processing, {}, {}, {}, json::parse(c.text).get<double>(), {}};
        EXPECT_EQ(ApiTranscribeJob::fromStorable(stored.toStorable())->predictedDuration, c.expected);
    }
    // A NaN cannot be written as JSON, so it is checked only through the stored form, where it is
    // also read as absent.
    ApiTranscribeJob notANumber{"j", ApiTranscribeJob::State::done, {}, {}, {}, std::nan(""), {}};
    EXPECT_FALSE(ApiTranscribeJob::fromStorable(notANumber.toStorable())->predictedDuration);
}

using ApiParseFailureTest = ApiFixture;

// Which error a bad answer turns into depends on the endpoint's model family.
TEST_F(ApiParseFailureTest, AuthFamilyIsMalformedUploadFamilyIsParsingFailed)
{
    // Every request gets the same well-formed JSON that no model accepts, so each call fails at
    // the model step rather than in transport.
    http.setHandler([](const auto&) { return Answer::json(200, R"({"unrelated":true})"); });
    Outcome<ApiAuthQrCheck> check;
    auto [okCheck, failCheck] = capture(check);
    api.checkQrCode("c", okCheck, failCheck);
    Outcome<ApiSignedUpload> signedUpload;
    auto [okSign, failSign] = capture(signedUpload);
    api.signUpload("ogg", okSign, failSign);
    Outcome<ApiAccount> account;
    auto [okAccount, failAccount] = capture(account);
    api.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth,
                parseAccount(okAccount, failAccount), failAccount);
    Outcome<std::string> refreshed;
    auto [okToken, failToken] = capture(refreshed);
    api.request("/v2/auth/refresh", std::nullopt, http::Method::post, ApiTokenChoice::refresh,
                parseAuthToken(okToken, failToken), failToken);
    // `startTranscribeJob` returns a task. It is kept in `task` through `runPending` while
    // `storeResult` fills `job`.
    std::optional<runtime::Result<ApiTranscribeJob, ApiError>> job;
    auto task = test::storeResult(api.startTranscribeJob("k", 1.0), job);
    scheduler.runPending();

    EXPECT_EQ(std::get<ApiError>(check).kind(), ApiError::Kind::malformedResponse);
    EXPECT_EQ(std::get<ApiError>(account).kind(), ApiError::Kind::malformedResponse);
    EXPECT_EQ(std::get<ApiError>(refreshed).kind(), ApiError::Kind::malformedResponse);
    EXPECT_EQ(std::get<ApiError>(signedUpload).kind(), ApiError::Kind::parsingFailed);
    ASSERT_TRUE(job && !job->ok());
    EXPECT_EQ(job->error().kind(), ApiError::Kind::parsingFailed);
    // Index 3 is the refresh request, because the calls above are issued in the order check, sign,
    // account, refresh. Choosing the refresh token sends that token as the only header.
    EXPECT_EQ(http.requests()[3].request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer refresh"}}));
}

TEST_F(ApiParseFailureTest, FeedbackAcceptsNoContent)
{
    // A 204 with an empty body is treated as success and delivers an empty JSON object instead of
    // a parse failure.
    http.enqueue(Answer::json(204, ""));
    Outcome<JsonObject> outcome;
    auto [ok, fail] = capture(outcome);
    api.sendFeedback("u", "e", "c", "i", ok, fail);
    scheduler.runPending();
    ASSERT_TRUE(std::holds_alternative<JsonObject>(outcome));
    EXPECT_EQ(std::get<JsonObject>(outcome), JsonObject::object());
}

} // namespace
