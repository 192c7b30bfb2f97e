/*
 * Checks the pure helpers behind the HTTP clients: decodeResponse turns a status, method and body
 * into a JSON value or a typed error, and the others shorten text for messages, reduce an address
 * to its origin and build query strings. Decoding runs from a table of named cases; the rest are
 * direct checks against expected strings.
 */
#include "platform/http/HttpTypes.h"

#include <gtest/gtest.h>

using namespace murmurix::http;

namespace {

// An empty error means the body must decode to value; with an error set, value is unused and only
// the error's kind and status are checked.
struct DecodeCase {
    const char* name;
    int status;
    Method method;
    std::string body;
    std::optional<HttpError::Kind> error;
    nlohmann::json value;
};

class DecodeResponseTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeResponseTest, DecodesOrFails)
{
    const DecodeCase& c = GetParam();
    HttpResponse response = decodeResponse(c.status, c.method, c.body);
    EXPECT_EQ(response.status, c.status);
    if (c.error) {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->kind, *c.error);
        // The status is kept on the response and on its error alike.
        EXPECT_EQ(response.error->status, c.status);
    } else {
        ASSERT_FALSE(response.error) << response.error->description();
        EXPECT_EQ(response.value, c.value);
    }
}

// An empty body is a value only for 204, 205 and HEAD, and any other status gives emptyBody; a
// non-2xx status with valid JSON, as ArrayBody's 401, decodes with no error. For nesting, 255
// brackets around an object make 256 levels and pass, while 256 make 257 and fail. AtTheCap's two
// quotes bring it to exactly maxResponseBytes and one byte more is tooLarge, which wins over
// invalidJson even for the all-space body of a 500.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeResponseTest,
    testing::Values(
        DecodeCase{"ObjectBody", 200, Method::get, R"({"a":1})", std::nullopt, nlohmann::json{{"a", 1}}},
        DecodeCase{"NumberFragment", 200, Method::post, "42", std::nullopt, 42},
        DecodeCase{"TextFragment", 200, Method::post, R"("hi")", std::nullopt, "hi"},
        DecodeCase{"NullFragment", 200, Method::post, "null", std::nullopt, nullptr},
        DecodeCase{"ArrayBody", 401, Method::post, "[]", std::nullopt, nlohmann::json::array()},
        DecodeCase{"Empty204", 204, Method::post, "", std::nullopt, nullptr},
        DecodeCase{"Empty205", 205, Method::post, "", std::nullopt, nullptr},
        DecodeCase{"EmptyHead", 200, Method::head, "", std::nullopt, nullptr},
        DecodeCase{"Empty200", 200, Method::post, "", HttpError::Kind::emptyBody, nullptr},
        DecodeCase{"Empty401", 401, Method::get, "", HttpError::Kind::emptyBody, nullptr},
        DecodeCase{"WhitespaceOnly", 200, Method::get, "  \n", HttpError::Kind::invalidJson, nullptr},
        DecodeCase{"Html500", 500, Method::get, "<html>oops</html>", HttpError::Kind::invalidJson, nullptr},
        DecodeCase{"TruncatedObject", 200, Method::get, R"({"a":)", HttpError::Kind::invalidJson, nullptr},
        // Deeper than any answer needs: refused before parsing (copying or printing it recurses
        // once per level), also inside an error answer.
        DecodeCase{"Nested256", 200, Method::get, std::string(255, '[') + "{}" + std::string(255, ']'), std::nullopt,
                   nlohmann::json::parse(std::string(255, '[') + "{}" + std::string(255, ']'))},
        DecodeCase{"Nested257", 200, Method::get, std::string(256, '[') + "{}" + std::string(256, ']'),
                   HttpError::Kind::invalidJson, nullptr},
        DecodeCase{"Nested60000In401", 401, Method::get,
                   R"({"error":)" + std::string(60'000, '[') + std::string(60'000, ']') + "}",
                   HttpError::Kind::invalidJson, nullptr},
        DecodeCase{"BracketsInsideTextDoNotCount", 200, Method::get,
                   R"({"a":")" + std::string(1000, '[') + R"(\"{"})", std::nullopt,
                   nlohmann::json{{"a", std::string(1000, '[') + "\"{"}}},
        DecodeCase{"AtTheCap", 200, Method::get, '"' + std::string(maxResponseBytes - 2, 'x') + '"', std::nullopt,
                   std::string(maxResponseBytes - 2, 'x')},
        DecodeCase{"OverTheCap", 200, Method::get, '"' + std::string(maxResponseBytes - 1, 'x') + '"',
                   HttpError::Kind::tooLarge, nullptr},
        DecodeCase{"OverTheCapIn500", 500, Method::get, std::string(maxResponseBytes + 1, ' '),
                   HttpError::Kind::tooLarge, nullptr}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// The parser's message quotes the token it stopped at, which can be most of a large body.
TEST(DecodeResponseFailureTest, MessageOfAnUnparsableBodyStaysShort)
{
    // An unterminated string of a million bytes: the description stays under 1000 bytes however
    // much the parser's message quotes.
    HttpResponse response = decodeResponse(500, Method::get, "\"" + std::string(1'000'000, 'x'));
    ASSERT_TRUE(response.error);
    EXPECT_LT(response.error->description().size(), 1000u);
}

// The system's text can quote the server (a reason phrase of any length).
TEST(HttpErrorTest, ADescriptionQuotesAtMostAFewHundredBytes)
{
    // The last field, a million bytes long, is the text the description quotes.
    HttpError error{HttpError::Kind::transport, UrlErrorCode::unknown, 500, std::string(1'000'000, 'r')};
    EXPECT_LT(error.description().size(), 600u);
}

TEST(AbbreviatedTest, KeepsShortTextAndCutsLongTextWithItsSize)
{
    EXPECT_EQ(abbreviated("", 4), "");
    EXPECT_EQ(abbreviated("abcd", 4), "abcd");
    // Text longer than the limit keeps the first limit bytes and adds the full size: five bytes
    // over a limit of 4 keep four plus a note of 5.
    EXPECT_EQ(abbreviated("abcde", 4), "abcd... (5 bytes)");
    // A limit of 3 would end on the first of the sequence's two bytes, so the cut moves back to 2
    // bytes.
    EXPECT_EQ(abbreviated("ab\xC3\xA9z", 3), "ab... (5 bytes)") << "a UTF-8 sequence is not cut";
    // With no limit given, 4096 bytes are kept.
    EXPECT_EQ(abbreviated(std::string(5'000'000, 'x')).size(), 4096u + std::string("... (5000000 bytes)").size());
}

TEST(OriginTextTest, SchemeHostAndPortOnlyAndShort)
{
    // The path and the query, here with a signature, are dropped, and https gets its default port
    // 443 written out.
    EXPECT_EQ(originText("https://api.example/v2/x?sig=secret"), "https://api.example:443");
    EXPECT_EQ(originText("http://127.0.0.1:3000/a"), "http://127.0.0.1:3000");
    EXPECT_EQ(originText("not an address"), "an invalid address");
    EXPECT_LT(originText("https://" + std::string(100'000, 'a') + ".example/").size(), 300u);
}

TEST(EncodeQueryTest, EncodesScalarsNestedValuesAndReservedCharacters)
{
    // Arrays repeat their key with [] and objects nest as key[k]; brackets, spaces and & are
    // percent-encoded, a space as %20.
    nlohmann::json parameters = {{"a", 1}, {"b", "x y&z"}, {"c", true}, {"list", {1, 2}}, {"obj", {{"k", "v"}}}};
    EXPECT_EQ(encodeQuery(parameters), "a=1&b=x%20y%26z&c=true&list%5B%5D=1&list%5B%5D=2&obj%5Bk%5D=v");
    EXPECT_EQ(encodeQuery(nlohmann::json::object()), "");
}

TEST(ParametersInQueryTest, OnlyGetHeadAndDeleteUseTheQuery)
{
    EXPECT_TRUE(parametersInQuery(Method::get));
    EXPECT_TRUE(parametersInQuery(Method::del));
    EXPECT_TRUE(parametersInQuery(Method::head));
    EXPECT_FALSE(parametersInQuery(Method::post));
    EXPECT_FALSE(parametersInQuery(Method::put));
    EXPECT_FALSE(parametersInQuery(Method::patch));
}

} // namespace
