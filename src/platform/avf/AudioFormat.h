#pragma once

#include "platform/avf/CoreAudioTypes.h"

#include <cstdint>
#include <optional>

namespace murmurix::avf {

/// The sample types the capture path reads.
enum class AudioCommonFormat {
    pcmFormatFloat32,
    pcmFormatInt16,
};

/// A PCM audio format: sample type, rate, channel count and layout. An immutable value.
///
/// A one-channel format counts as non-interleaved whatever the description said, since the two
/// layouts are the same memory; so two mono formats of one sample type and rate compare equal.
class AudioFormat {
public:
    static constexpr std::uint32_t kMaxChannels = 32;

    /// The format a description stands for; nothing when it is not linear PCM in native byte order
    /// of 32-bit float or signed 16-bit samples, one frame per packet, with a positive finite rate,
    /// 1 to kMaxChannels channels and byte sizes that agree with the rest.
    static std::optional<AudioFormat> fromStreamDescription(const AudioStreamBasicDescription& description);
    /// Nothing when the rate is not positive and finite or the channel count is out of range.
    static std::optional<AudioFormat> make(
        AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved);

    AudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }
    std::uint32_t bytesPerSample() const { return commonFormat_ == AudioCommonFormat::pcmFormatFloat32 ? 4 : 2; }
    /// The description this format is made from; bytes per frame count one buffer's frame.
    AudioStreamBasicDescription streamDescription() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

private:
    AudioFormat(AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved)
    {
    }

    AudioCommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

} // namespace murmurix::avf
