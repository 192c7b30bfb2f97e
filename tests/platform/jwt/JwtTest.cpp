/*
 * Tests `decode`, which splits a token into three dot-separated base64url parts and parses the
 * header and payload as JSON objects without checking the signature. It also tests `claim`
 * lookups, `expiresAt`'s conversion of the numeric `exp` claim to a clock time, the JwtError
 * reported for each kind of bad input, and `decodeBase64Url` on its own. Every token is built here
 * from plain JSON text, so each case varies only the part it is about.
 */
#include "platform/jwt/Jwt.h"
#include "support/Base64Url.h"

#include <gtest/gtest.h>

using namespace murmurix::jwt;
using nlohmann::json;
using murmurix::test::base64Url;

namespace {

// The header and signature stay fixed across tests; the signature is never verified, so any
// base64url text serves.
const std::string header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
const std::string signature = base64Url("not-a-real-signature");

std::string tokenWithPayload(const std::string& payloadText)
{
    return header + "." + base64Url(payloadText) + "." + signature;
}

TEST(JwtTest, DecodesHeaderAndPayloadWithoutCheckingTheSignature)
{
    // `claim` gives a pointer to the JSON value, and null when the payload has no such claim.
    auto token = decode(tokenWithPayload(R"({"id":"abc","n":7,"credential":{"kind":"qr"}})"));
    ASSERT_TRUE(token) << token.failure().message;
    EXPECT_EQ(token->header().at("alg"), "HS256");
    EXPECT_EQ(*token->claim("id"), "abc");
    EXPECT_EQ(*token->claim("n"), 7);
    EXPECT_EQ(token->claim("credential")->at("kind"), "qr");
    EXPECT_EQ(token->claim("missing"), nullptr);
}

// The payload text is 7 bytes, 10 base64url characters, so two '=' bring it to 12, a multiple of
// 4; the empty third part is also accepted.
TEST(JwtTest, AcceptsPaddingAndAnEmptySignature)
{
    std::string payload = base64Url(R"({"a":1})");
    while (payload.size() % 4)
        payload += '=';
    EXPECT_TRUE(decode(header + "." + payload + "."));
}

TEST(JwtTest, MalformedTokensFailWithTheirReason)
{
    const std::string payload = base64Url(R"({"id":"abc"})");
    // Each malformed token must fail with the named JwtError: a part count other than three, bytes
    // outside the base64url alphabet, JSON that does not parse, and JSON that is not an object.
    const struct {
        const char* name;
        std::string token;
        JwtError error;
    } cases[] = {
        {"empty text", "", JwtError::malformedParts},
        {"one part", payload, JwtError::malformedParts},
        {"two parts", header + "." + payload, JwtError::malformedParts},
        {"four parts", header + "." + payload + "." + signature + ".x", JwtError::malformedParts},
        {"standard base64 '+' in payload", header + "." + payload + "+." + signature, JwtError::badBase64},
        {"space in payload", header + ". " + payload + "." + signature, JwtError::badBase64},
        {"impossible length", header + "." + payload.substr(0, 5) + "." + signature, JwtError::badBase64},
        {"padding in the middle", header + ".ab=c." + signature, JwtError::badBase64},
        {"bad base64 in header", "*." + payload + "." + signature, JwtError::badBase64},
        {"bad base64 in signature", header + "." + payload + ".sig|nature", JwtError::badBase64},
        {"payload not JSON", tokenWithPayload("{\"id\":"), JwtError::badJson},
        {"payload not UTF-8", tokenWithPayload("{\"id\":\"\xFF\"}"), JwtError::badJson},
        {"header not JSON", base64Url("alg") + "." + payload + "." + signature, JwtError::badJson},
        {"payload an array", tokenWithPayload("[1,2]"), JwtError::notAnObject},
        {"payload a text", tokenWithPayload("\"id\""), JwtError::notAnObject},
    };
    // SCOPED_TRACE names the failing case, and every failure must carry a non-empty message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = decode(c.token);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.failure().error, c.error) << token.failure().message;
        EXPECT_FALSE(token.failure().message.empty());
    }
}

TEST(JwtTest, FailureMessagesNeverQuoteTheToken)
{
    // A refresh token's payload carries the refresh secret itself.
    auto token = decode(tokenWithPayload(R"({"credential":{"token":"s3cr3t-refresh"}, broken)"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.failure().message.find("s3cr3t"), std::string::npos) << token.failure().message;
}

// Copying or printing a JSON value recurses once per level: a payload nested deeper than any
// token needs is refused before it is parsed.
TEST(JwtTest, DeeplyNestedPayloadIsRefused)
{
    // The depth counts the outer object plus depth-1 nested arrays, so 256 is the deepest accepted
    // and 257 the first refused.
    const auto nested = [](std::size_t depth) {
        return R"({"exp":1,"n":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    auto usual = decode(tokenWithPayload(nested(256)));
    ASSERT_TRUE(usual) << usual.failure().message;
    // The accepted token is copied and asked for its expiry, both of which walk the nested value.
    DecodedJwt copy = *usual;
    EXPECT_TRUE(copy.expiresAt());
    for (std::size_t depth : {257u, 100'000u}) {
        auto deep = decode(tokenWithPayload(nested(depth)));
        ASSERT_FALSE(deep) << depth;
        EXPECT_EQ(deep.failure().error, JwtError::badJson);
    }
}

// Fractional seconds are kept to the millisecond, values before 1970 are allowed, and values past
// the clock's range clamp to its maximum; the last case is still within range and kept exactly.
TEST(JwtTest, ExpiryIsTheNumericExpClaimInSecondsSince1970)
{
    using namespace std::chrono;
    const struct {
        const char* exp;
        system_clock::time_point expected;
    } cases[] = {
        {"1767225600", system_clock::time_point(seconds(1767225600))},
        {"1767225600.5", system_clock::time_point(milliseconds(1767225600500))},
        {"0", system_clock::time_point()},
        {"-10", system_clock::time_point(seconds(-10))},
        // Beyond what the clock holds ("never expires" tokens carry year 9999): clamped.
        {"253402300799", system_clock::time_point::max()},
        {"1e300", system_clock::time_point::max()},
        {"9223372036", system_clock::time_point(seconds(9223372036))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exp);
        auto token = decode(tokenWithPayload(std::string(R"({"exp":)") + c.exp + "}"));
        ASSERT_TRUE(token);
        auto expiry = token->expiresAt();
        ASSERT_TRUE(expiry) << expiry.failure().message;
        EXPECT_EQ(*expiry, c.expected);
    }
}

// A missing claim and a claim of the wrong type fail differently; a quoted number is not taken as
// one, and a value below the clock's range fails instead of being clamped as the high side is.
TEST(JwtTest, UnusableExpiryFailsWithItsReason)
{
    const struct {
        const char* payload;
        JwtError error;
    } cases[] = {
        {R"({})", JwtError::missingClaim},
        {R"({"exp":"1767225600"})", JwtError::badClaim},
        {R"({"exp":true})", JwtError::badClaim},
        {R"({"exp":null})", JwtError::badClaim},
        // Before anything the clock holds: no token expires then.
        {R"({"exp":-1e19})", JwtError::badClaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto token = decode(tokenWithPayload(c.payload));
        ASSERT_TRUE(token);
        auto expiry = token->expiresAt();
        ASSERT_FALSE(expiry);
        EXPECT_EQ(expiry.failure().error, c.error);
    }
}

// Padding is optional but, when present, must bring the length exactly to a multiple of 4; '-' and
// '_' belong to the alphabet while the standard '/' does not, and a single leftover character
// carries too few bits for a byte.
TEST(Base64UrlTest, DecodesRfcVectorsAndRejectsNonsense)
{
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"Zg", "f"},
        {"Zg==", "f"},
        {"Zm8", "fo"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"-_8", std::string("\xfb\xff")},
        {"Z", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zg===", std::nullopt},
        {"Z=g=", std::nullopt},
        {"Zm9v====", std::nullopt},
        {"Zm9/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeBase64Url(c.text), c.bytes);
    }
}

} // namespace
