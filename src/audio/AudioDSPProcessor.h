#pragma once

#include "audio/AudioTapError.h"
#include "platform/runtime/Result.h"
#include "platform/avf/AudioConverter.h"
#include "platform/avf/AudioFormat.h"
#include "platform/avf/AudioPCMBuffer.h"
#include "platform/avf/CoreAudioTypes.h"

#include <cstddef>
#include <span>

namespace murmurix::audio {

using runtime::Result;

/// The sample-level steps of the capture path: a device's stream description to a format, an IO
/// buffer list to a PCM buffer, conversion to the recording format, and mixing two frames into
/// 16-bit PCM.
///
/// Stateless: every operation depends only on its arguments (the conversion's state lives in the
/// per-source converter passed in), so any thread may call it. Mixing and the buffer steps
/// allocate nothing, for the real-time path.
class AudioDSPProcessor {
public:
    /// The format the description stands for; when it stands for none, mono 32-bit float at its
    /// sample rate. formatCreationFailed when the rate is unusable too.
    Result<avf::AudioFormat, AudioTapError> makeFormat(const avf::AudioStreamBasicDescription& description) const;

    /// A view of the IO cycle's first buffer in `format`, valid only during that cycle. When the
    /// format has fewer channels than the buffer (the format fell back to mono), the view is of the
    /// buffer's first channel, read as 32-bit floats. bufferCreationFailed for a missing list or
    /// data, a buffer that does not match the format, 0 bytes per frame, or frames whose size is
    /// not 4 × the channel count in the fallback.
    Result<avf::AudioPCMBuffer, AudioTapError> makeBuffer(const avf::AudioBufferList* list,
        const avf::AudioFormat& format, const avf::AudioStreamBasicDescription& description) const;

    /// Converts the next buffer of a source with that source's own converter, whose output format
    /// is the target. A buffer already in the target format is returned itself; otherwise the
    /// converter's buffer, valid until its next use. bufferCreationFailed for a buffer of more than
    /// avf::AudioConverter::kMaxInputFrames frames; conversionFailed for a buffer in another format
    /// than the converter's input or a resampler failure.
    Result<const avf::AudioPCMBuffer*, AudioTapError> convert(
        const avf::AudioPCMBuffer& buffer, avf::AudioConverter& converter) const;

    /// Mixes two frames and packs the mix as signed 16-bit little-endian PCM: sample i is a[i] +
    /// b[i] (summed, not averaged; samples missing from `b` and NaN or infinite ones count as 0)
    /// clipped to [-1, 1], scaled by 32,767 and rounded to nearest, ties to even. `out` must hold
    /// 2 × a.size() bytes. Returns the largest mixed sample, signed (minus infinity for none). One
    /// vectorised pass: it runs for every frame of a recording.
    float mixAndPack(std::span<const float> a, std::span<const float> b, std::span<std::byte> out) const;
};

} // namespace murmurix::audio
