#include "audio/AudioDSPProcessor.h"

#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace murmurix::audio {

using namespace murmurix::avf;
using namespace murmurix::dsp;

static_assert(std::endian::native == std::endian::little, "16-bit samples are written in machine order");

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

void AudioDSPProcessor::toInt16Data(std::span<const float> samples, std::span<float> scratch, std::span<std::byte> out) const
{
    const std::size_t n = std::min({samples.size(), scratch.size(), out.size() / 2});
    // Clipping would turn an infinity into full scale; a sample that is no number at all is
    // silence instead.
    constexpr float largest = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < n; ++i)
        scratch[i] = std::fabs(samples[i]) <= largest ? samples[i] : 0.0f;
    const float low = -1.0f;
    const float high = 1.0f;
    const float scale = 32767.0f;
    vDSP_vclip(scratch.data(), 1, &low, &high, scratch.data(), 1, n);
    vDSP_vsmul(scratch.data(), 1, &scale, scratch.data(), 1, n);
    // The bytes of out may not be aligned for int16_t: pack in small aligned runs.
    std::int16_t packed[256];
    for (std::size_t done = 0; done < n;) {
        const std::size_t run = std::min<std::size_t>(256, n - done);
        vDSP_vfixr16(scratch.data() + done, 1, packed, 1, run);
        std::memcpy(out.data() + done * 2, packed, run * 2);
        done += run;
    }
}

std::vector<std::byte> AudioDSPProcessor::toInt16Data(std::span<const float> samples) const
{
    std::vector<float> scratch(samples.size());
    std::vector<std::byte> out(samples.size() * 2);
    toInt16Data(samples, scratch, out);
    return out;
}

} // namespace murmurix::audio
