#include "audio/AudioDSPProcessor.h"

#include "platform/dsp/VectorOps.h"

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
using namespace murmurix::dsp;

static_assert(std::endian::native == std::endian::little, "16-bit samples are written in machine order");

namespace {

// Clipped to [-1, 1], scaled by 32,767 and rounded to nearest, ties to even; NaN and infinities
// (which clipping would turn into full scale) are silence. Adding and removing 1.5 × 2^23 leaves
// no fraction bits, so the hardware rounds in the default rounding mode; strict floating-point
// semantics keep the compiler from folding it away.
std::int16_t packSample(float sample)
{
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float magic = 12582912.0f;
    float x = std::fabs(sample) <= largest ? sample : 0.0f;
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return std::int16_t(int((x * 32767.0f + magic) - magic));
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

void AudioDSPProcessor::mix(std::span<const float> a, std::span<const float> b, std::span<float> out) const
{
    const std::size_t n = std::min(a.size(), out.size());
    const std::size_t shared = std::min(n, b.size());
    vDSP_vadd(a.data(), 1, b.data(), 1, out.data(), 1, shared);
    std::copy(a.begin() + long(shared), a.begin() + long(n), out.begin() + long(shared));
    const float low = -1.0f;
    const float high = 1.0f;
    vDSP_vclip(out.data(), 1, &low, &high, out.data(), 1, n);
}

std::vector<float> AudioDSPProcessor::mix(std::span<const float> a, std::span<const float> b) const
{
    std::vector<float> out(a.size());
    mix(a, b, out);
    return out;
}

void AudioDSPProcessor::toInt16Data(std::span<const float> samples, std::span<std::byte> out) const
{
    const std::size_t n = std::min(samples.size(), out.size() / 2);
    const float* in = samples.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time. The conversion rounds in the default rounding mode (to nearest, ties
    // to even) like packSample; every step gives the same result as packSample does.
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    auto scaled = [&](__m128 x) {
        x = _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitude), largest)); // NaN and infinities to 0
        return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, low), high), scale));
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(scaled(_mm_loadu_ps(in + i)), scaled(_mm_loadu_ps(in + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 2 * i), packed);
    }
#endif
    for (; i < n; ++i) {
        const std::int16_t packed = packSample(in[i]);
        std::memcpy(out.data() + 2 * i, &packed, 2);
    }
}

std::vector<std::byte> AudioDSPProcessor::toInt16Data(std::span<const float> samples) const
{
    std::vector<std::byte> out(samples.size() * 2);
    toInt16Data(samples, out);
    return out;
}

} // namespace murmurix::audio
