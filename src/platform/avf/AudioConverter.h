#pragma once

#include "platform/avf/AudioFormat.h"
#include "platform/avf/AudioPCMBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

struct soxr; // libsoxr's resampler

namespace murmurix::avf {

/// Converts one stream's buffers to mono 32-bit float at another rate.
///
/// Keep one converter per source for a whole recording: the resampler carries its filter state
/// and the fraction of a sample between buffers, so the buffers come out as one continuous signal
/// and each input sample is used exactly once. A converter made afresh per buffer loses the
/// resampler's look-ahead (a 480-frame buffer can give no output at all) and drifts seconds per
/// hour.
///
/// All storage is made at creation: converting allocates nothing. Not thread-safe; use it from one
/// thread at a time (the source's IO queue).
class AudioConverter {
public:
    /// The largest input buffer convert() takes.
    static constexpr std::uint32_t kMaxInputFrames = 16384;

    /// Nothing when `output` is not one-channel 32-bit float or the resampler cannot be made.
    static std::unique_ptr<AudioConverter> make(const AudioFormat& input, const AudioFormat& output);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    /// Converts the next buffer of the stream. A buffer already in the output format is returned
    /// itself. Otherwise the result is the converter's own buffer, valid until the next call; its
    /// frame length may differ from the exact rate ratio by the resampler's delay, which drain()
    /// hands out at the end. Null when `input` is not in inputFormat(), holds more than
    /// kMaxInputFrames frames, or the resampler fails.
    const AudioPCMBuffer* convert(const AudioPCMBuffer& input);
    /// Ends the stream: hands out what the resampler still holds (possibly no frames) and readies
    /// the converter for a new stream. Null when the resampler fails.
    const AudioPCMBuffer* drain();
    /// Forgets the stream without handing out its rest.
    void reset();

private:
    AudioConverter(const AudioFormat& input, const AudioFormat& output, AudioPCMBuffer mono, AudioPCMBuffer out);
    void downmix(const AudioPCMBuffer& input, float* mono) const;

    AudioFormat input_;
    AudioFormat output_;
    AudioPCMBuffer mono_; ///< the input as mono float, at the input rate
    AudioPCMBuffer out_;
    soxr* resampler_ = nullptr; ///< absent when the rates are equal
};

} // namespace murmurix::avf
