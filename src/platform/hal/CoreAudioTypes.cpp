/*
 * Turns four-character codes and property addresses into readable UTF-8 text for messages, and
 * builds the packed interleaved float stream description. fourCharString checks each run of bytes
 * with validSequenceLength, so arbitrary code bytes never yield invalid UTF-8.
 */
#include "platform/hal/CoreAudioTypes.h"

namespace murmurix::hal {

namespace {

// Length of the valid UTF-8 sequence at `bytes[i]`, or 0 when it is not one.
std::size_t validSequenceLength(const std::string& bytes, std::size_t i)
{
    auto byte = [&](std::size_t k) { return std::uint8_t(bytes[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    // These are the bounds for the second byte only; each lead byte can tighten them to refuse
    // overlong forms (E0, F0), UTF-16 surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    // C0 and C1 are left out because they could only start overlong two-byte forms; a byte that
    // matches no branch (a continuation byte, or F5 and up) gives 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (i + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        const std::uint8_t min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
        if (next < min || next > max)
            return 0;
    }
    return length;
}

} // namespace

std::string fourCharString(FourCharCode code)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        // A zero byte ends the text: 0x61620000 gives "ab".
        if (c == 0)
            break;
        bytes.push_back(c);
    }
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = validSequenceLength(bytes, i);
        if (length == 0) {
            // U+FFFD in UTF-8 replaces one byte, and decoding resumes at the next one, so
            // 0xFF73666D gives U+FFFD followed by "sfm".
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

std::string describe(const AudioObjectPropertyAddress& address)
{
    const std::string element
        = address.mElement == kAudioObjectPropertyElementMain ? "main" : std::to_string(address.mElement);
    return fourCharString(address.mSelector) + "/" + fourCharString(address.mScope) + "/" + element;
}

AudioStreamBasicDescription interleavedFloatFormat(double sampleRate, std::uint32_t channels)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format.mBytesPerFrame = 4 * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

} // namespace murmurix::hal
