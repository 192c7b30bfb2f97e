#pragma once

#include <cstdint>
#include <string>

namespace murmurix::test {

/// Unpadded base64url of `bytes`, as token parts are written; tests build tokens with it.
inline std::string base64Url(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(digits[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0)
        out.push_back(digits[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

} // namespace murmurix::test
