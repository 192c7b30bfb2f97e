#include "audio/AudioDSPProcessor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace murmurix::audio {

using namespace murmurix::avf;

static_assert(std::endian::native == std::endian::little, "16-bit samples are written in machine order");

namespace {

// NaN and infinities are silence.
float sanitized(float sample) { return std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f; }

// The sum clipped to [-1, 1].
float mixSample(float a, float b)
{
    const float sum = sanitized(a) + sanitized(b);
    return sum < -1.0f ? -1.0f : (sum > 1.0f ? 1.0f : sum);
}

// A mixed sample scaled by 32,767 and rounded to nearest, ties to even: adding and removing
// 1.5 × 2^23 leaves no fraction bits, so the hardware rounds in the default rounding mode; strict
// floating-point semantics keep the compiler from folding it away.
std::int16_t packSample(float mixed)
{
    constexpr float magic = 12582912.0f;
    return std::int16_t(int((mixed * 32767.0f + magic) - magic));
}

} // namespace

Result<AudioFormat, AudioTapError> AudioDSPProcessor::makeFormat(const AudioStreamBasicDescription& description) const
{
    if (auto format = AudioFormat::fromStreamDescription(description))
        return *format;
    if (auto fallback = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, description.mSampleRate, 1, false))
        return *fallback;
    return AudioTapError::formatCreationFailed;
}

Result<AudioPCMBuffer, AudioTapError> AudioDSPProcessor::makeBuffer(
    const AudioBufferList* list, const AudioFormat& format, const AudioStreamBasicDescription& description) const
{
    if (list == nullptr || list->mNumberBuffers == 0)
        return AudioTapError::bufferCreationFailed;
    const AudioBuffer& first = list->mBuffers[0];
    if (format.channelCount() >= first.mNumberChannels) {
        if (auto buffer = AudioPCMBuffer::wrap(format, *list))
            return std::move(*buffer);
        return AudioTapError::bufferCreationFailed;
    }
    // The format fell back to mono while the device delivers interleaved channels: read the first
    // channel in place. Frames of any size but 4 bytes per channel would not be 32-bit floats, and
    // 0 would divide by zero, so both are refused.
    if (auto buffer = AudioPCMBuffer::wrapChannel(format, first, description.mBytesPerFrame))
        return std::move(*buffer);
    return AudioTapError::bufferCreationFailed;
}

Result<const AudioPCMBuffer*, AudioTapError> AudioDSPProcessor::convert(
    const AudioPCMBuffer& buffer, AudioConverter& converter) const
{
    if (buffer.format() == converter.outputFormat())
        return &buffer;
    if (buffer.frameLength() > AudioConverter::kMaxInputFrames)
        return AudioTapError::bufferCreationFailed;
    if (const AudioPCMBuffer* converted = converter.convert(buffer))
        return converted;
    return AudioTapError::conversionFailed;
}

float AudioDSPProcessor::mixAndPack(std::span<const float> a, std::span<const float> b, std::span<std::byte> out) const
{
    const std::size_t n = std::min(a.size(), out.size() / 2);
    const std::size_t shared = std::min(n, b.size());
    float level = -std::numeric_limits<float>::infinity();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time, each step giving what mixSample and packSample give. The
    // conversion rounds in the default rounding mode: to nearest, ties to even.
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    __m128 best = _mm_set1_ps(level);
    auto sanitized = [&](__m128 x) { return _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitude), largest)); };
    auto mixed = [&](std::size_t at) {
        const __m128 sum = _mm_add_ps(sanitized(_mm_loadu_ps(a.data() + at)), sanitized(_mm_loadu_ps(b.data() + at)));
        const __m128 clipped = _mm_min_ps(_mm_max_ps(sum, low), high);
        best = _mm_max_ps(best, clipped);
        return _mm_cvtps_epi32(_mm_mul_ps(clipped, scale));
    };
    for (; i + 8 <= shared; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 2 * i), _mm_packs_epi32(mixed(i), mixed(i + 4)));
    float lanes[4];
    _mm_storeu_ps(lanes, best);
    level = *std::max_element(lanes, lanes + 4);
#endif
    for (; i < n; ++i) {
        const float sample = mixSample(a[i], i < shared ? b[i] : 0.0f);
        level = std::max(level, sample);
        const std::int16_t packed = packSample(sample);
        std::memcpy(out.data() + 2 * i, &packed, 2);
    }
    return level;
}

} // namespace murmurix::audio
