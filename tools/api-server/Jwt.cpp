/*
 * Builds and checks HS256 JSON Web Tokens. sign base64url-encodes a fixed header and the claims,
 * joins them with a dot and appends an HMAC-SHA256 of that text. verify splits a token into its
 * three parts and decodes both JSON parts through parseBounded. It then requires alg HS256 and
 * recomputes the signature over the received first two parts.
 */
#include "api-server/Jwt.h"

#include "api-server/RequestChecks.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace murmurix::apiserver::jwt {

namespace {

// Encoding and decoding share these flags, so both use the URL-safe alphabet without '=' padding.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const nlohmann::json& value)
{
    return QByteArray::fromStdString(value.dump()).toBase64(kBase64Url);
}

QByteArray signature(const QByteArray& signingInput, const QByteArray& key)
{
    return QMessageAuthenticationCode::hash(signingInput, key, QCryptographicHash::Sha256)
        .toBase64(kBase64Url);
}

std::optional<nlohmann::json> decodePart(const QByteArray& part)
{
    auto decoded = QByteArray::fromBase64Encoding(part, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // parseBounded applies the request-body nesting limit. Arrays, scalars and unparsable text all
    // yield no value.
    auto value = parseBounded(decoded.decoded);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Equal-time comparison: the stand-in is a development tool, but a signature check that leaks
// timing is a bad example to copy.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

std::string sign(const nlohmann::json& claims, const QByteArray& key)
{
    const QByteArray input = encodePart({{"alg", "HS256"}, {"typ", "JWT"}}) + '.' + encodePart(claims);
    return (input + '.' + signature(input, key)).toStdString();
}

Verified verify(const std::string& token, const QByteArray& key)
{
    const QByteArray bytes = QByteArray::fromStdString(token);
    const QList<QByteArray> parts = bytes.split('.');
    // "a.b." has an empty signature part and is refused as malformed before any decoding.
    if (parts.size() != 3 || parts[2].isEmpty())
        return {};
    const auto header = decodePart(parts[0]);
    const auto payload = decodePart(parts[1]);
    if (!header || !payload)
        return {};
    const auto alg = header->find("alg");
    if (alg == header->end() || *alg != "HS256")
        return {};
    // The signature is recomputed over the received text, not over re-encoded JSON, so the
    // sender's key order and spacing are what get signed.
    const QByteArray input = parts[0] + '.' + parts[1];
    if (!sameBytes(signature(input, key), parts[2]))
        return {std::nullopt, VerifyError::BadSignature};
    // On success the error keeps its default and carries no meaning. Callers test claims first.
    return {*payload, VerifyError::Malformed};
}

} // namespace murmurix::apiserver::jwt
