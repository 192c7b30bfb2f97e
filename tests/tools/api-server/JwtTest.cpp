/*
 * Tests JWT signing and verification. A token signed with a key gives back its claims only when it
 * is verified with the same key, and every malformed shape is reported as Malformed rather than as
 * a bad signature.
 */
#include "api-server/Jwt.h"

#include <gtest/gtest.h>

using namespace murmurix::apiserver;
using nlohmann::json;

TEST(JwtTest, SignedClaimsVerifyOnlyWithTheSameKey)
{
    const json claims = {{"id", "a"}, {"exp", 1800000000}, {"credential", {{"kind", "qr"}}}};
    const std::string token = jwt::sign(claims, "key");
    // Exactly two dots give three parts: header, payload and signature.
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(token.find('='), std::string::npos);  // base64url without padding

    const auto good = jwt::verify(token, "key");
    ASSERT_TRUE(good.claims);
    // The claims come back exactly, including the nested credential object.
    EXPECT_EQ(*good.claims, claims);
    const auto wrongKey = jwt::verify(token, "other");
    EXPECT_FALSE(wrongKey.claims);
    EXPECT_EQ(wrongKey.error, jwt::VerifyError::BadSignature);
}

TEST(JwtTest, MalformedTokensAreRefused)
{
    const std::string token = jwt::sign({{"id", "a"}}, "key");
    const std::string header = token.substr(0, token.find('.'));
    const std::string noneHeader = QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    const std::string arrayPayload = QByteArray("[1]").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    // The malformed tokens are: empty, two parts, four parts, a payload that is not base64url, a
    // header with alg none followed by the real payload and signature, a payload that decodes to
    // an array rather than an object, and a token with an empty signature part.
    for (const std::string& bad : {std::string(), std::string("a.b"), token + ".x", header + ".%%%.sig",
                                   noneHeader + token.substr(token.find('.')), header + "." + arrayPayload + ".sig",
                                   token.substr(0, token.rfind('.') + 1)}) {
        SCOPED_TRACE(bad);
        const auto result = jwt::verify(bad, "key");
        EXPECT_FALSE(result.claims);
        EXPECT_EQ(result.error, jwt::VerifyError::Malformed);
    }
}
