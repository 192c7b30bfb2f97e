/*
 * Decodes a JSON Web Token without verifying it. decode() splits the text at dots and requires
 * exactly three parts. It passes the header and the payload through decodeJsonObject, which
 * base64url-decodes each one, bounds its nesting depth, parses it without exceptions and requires
 * an object. The signature part is only checked to be base64url text. DecodedJwt then serves
 * claims by name, and expiresAt() turns the numeric "exp" claim into a clock time.
 */
#include "platform/jwt/Jwt.h"

#include "platform/jsonlimit/JsonNesting.h"

#include <array>
#include <cmath>
#include <vector>

namespace murmurix::jwt {

namespace {

constexpr int invalid = -1;

// Maps each byte value to its six-bit base64url digit, or to invalid. Indexing by unsigned char
// keeps bytes above 127 in range, and plain base64's '+' and '/' stay invalid.
constexpr std::array<int, 256> makeAlphabet()
{
    std::array<int, 256> values{};
    values.fill(invalid);
    for (int i = 0; i < 26; ++i) {
        values['A' + i] = i;
        values['a' + i] = 26 + i;
    }
    for (int i = 0; i < 10; ++i)
        values['0' + i] = 52 + i;
    values['-'] = 62;
    values['_'] = 63;
    return values;
}

constexpr std::array<int, 256> alphabet = makeAlphabet();

// index must be 0, 1 or 2; decode passes only 0 and 1 here.
const char* partName(int index)
{
    static const char* names[] = {"header", "payload", "signature"};
    return names[index];
}

JwtResult<nlohmann::json> decodeJsonObject(std::string_view part, int index)
{
    auto bytes = decodeBase64Url(part);
    if (!bytes)
        return JwtFailure{JwtError::badBase64, std::string("JWT ") + partName(index) + " is not base64url text"};
    // Checked before parsing, so deeply nested input never reaches the recursive parser.
    if (!jsonlimit::nestingWithin(*bytes))
        return JwtFailure{JwtError::badJson, std::string("JWT ") + partName(index) + " is nested too deeply"};
    // The parser's own message quotes the input, which may hold a credential: report the offset only.
    nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
    // With exceptions off, bad text (an empty part included) yields a discarded value, so the
    // failure becomes a JwtFailure and not a throw.
    if (value.is_discarded())
        return JwtFailure{JwtError::badJson, std::string("JWT ") + partName(index) + " is not JSON"};
    if (!value.is_object())
        return JwtFailure{JwtError::notAnObject, std::string("JWT ") + partName(index) + " is not a JSON object"};
    return value;
}

} // namespace

std::optional<std::string> decodeBase64Url(std::string_view text)
{
    // Padding may only close the text, and only up to a multiple of four characters.
    std::size_t end = text.find('=');
    if (end != std::string_view::npos) {
        std::string_view padding = text.substr(end);
        // Rejects more than two '=', anything but '=' after the first '=', and padded text whose
        // length is not a multiple of four; "ab=c" fails on the second test.
        if (padding.size() > 2 || padding.find_first_not_of('=') != std::string_view::npos || text.size() % 4 != 0)
            return std::nullopt;
        text = text.substr(0, end);
    }
    // One leftover character carries only six bits, too few for a byte; two or three leftover
    // characters give one or two bytes.
    if (text.size() % 4 == 1)
        return std::nullopt;

    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int value = alphabet[c];
        if (value == invalid)
            return std::nullopt;
        // Only the low bits+8 bits of buffer are ever read, so bits shifted out of the 32 lose
        // nothing. Example: "QQ" gives 12 bits, emits 0x41, and its last four bits are dropped.
        buffer = (buffer << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

const nlohmann::json* DecodedJwt::claim(std::string_view name) const
{
    auto it = payload_.find(name);
    return it == payload_.end() ? nullptr : &*it;
}

JwtResult<std::chrono::system_clock::time_point> DecodedJwt::expiresAt() const
{
    const nlohmann::json* exp = claim("exp");
    if (!exp)
        return JwtFailure{JwtError::missingClaim, "JWT has no \"exp\" claim"};
    if (!exp->is_number())
        return JwtFailure{JwtError::badClaim, "JWT claim \"exp\" is not a number"};
    double seconds = exp->get<double>();
    if (std::isnan(seconds))
        return JwtFailure{JwtError::badClaim, "JWT claim \"exp\" is not a number"};
    // The clock counts nanoseconds in 64 bits (about +-292 years around 1970). Tokens that "never
    // expire" carry dates far beyond that (year 9999): they get the latest date the clock holds.
    // A date that far before 1970 is no expiry any token carries.
    using Clock = std::chrono::system_clock;
    // About 9.2e9 seconds, the longest span the nanosecond clock holds.
    const double limitSeconds = std::chrono::duration<double>(Clock::duration::max()).count();
    if (seconds >= limitSeconds)
        return Clock::time_point::max();
    if (seconds <= -limitSeconds)
        return JwtFailure{JwtError::badClaim, "JWT claim \"exp\" is out of range"};
    // duration_cast truncates, so fractions below a nanosecond are lost.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

JwtResult<DecodedJwt> decode(std::string_view token)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = token.find('.', start);
        // Empty segments count as parts: "a..c" gives three parts with an empty middle one, and an
        // empty token gives one part.
        parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 3)
        return JwtFailure{JwtError::malformedParts,
                          "JWT must have 3 dot-separated parts, found " + std::to_string(parts.size())};

    auto header = decodeJsonObject(parts[0], 0);
    if (!header)
        return header.failure();
    auto payload = decodeJsonObject(parts[1], 1);
    if (!payload)
        return payload.failure();
    if (!decodeBase64Url(parts[2]))
        return JwtFailure{JwtError::badBase64, "JWT signature is not base64url text"};
    return DecodedJwt(header.value(), payload.value());
}

} // namespace murmurix::jwt
