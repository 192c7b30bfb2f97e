/*
 * Builds PCM formats and converts them to and from Core Audio stream descriptions. make() is the
 * one place rate and channel count are checked, so fromStreamDescription() only checks that the
 * description is consistent and then hands its values to make().
 */
#include "platform/avf/AudioFormat.h"

#include <cmath>

namespace murmurix::avf {

std::optional<AudioFormat> AudioFormat::make(
    AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved)
{
    // The isfinite test catches NaN, for which sampleRate <= 0 is false; channel counts such as 0
    // or 33 fall outside 1 to kMaxChannels and are refused.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channelCount < 1 || channelCount > kMaxChannels)
        return std::nullopt;
    return AudioFormat(commonFormat, sampleRate, channelCount, interleaved && channelCount > 1);
}

std::optional<AudioFormat> AudioFormat::fromStreamDescription(const AudioStreamBasicDescription& d)
{
    if (d.mFormatID != kAudioFormatLinearPCM || (d.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0
        || d.mFramesPerPacket != 1)
        return std::nullopt;
    const bool isFloat = (d.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool isSigned = (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    AudioCommonFormat common;
    // Only a float flag without the signed flag at 32 bits, or a signed integer without the float
    // flag at 16 bits, is accepted; any other mix, such as 24-bit or unsigned samples, is refused.
    if (isFloat && !isSigned && d.mBitsPerChannel == 32)
        common = AudioCommonFormat::pcmFormatFloat32;
    else if (!isFloat && isSigned && d.mBitsPerChannel == 16)
        common = AudioCommonFormat::pcmFormatInt16;
    else
        return std::nullopt;
    const bool interleaved = (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const std::uint32_t bytesPerSample = d.mBitsPerChannel / 8;
    // An interleaved frame holds every channel's sample, so stereo float needs 8 bytes per frame,
    // while a non-interleaved frame counts one channel's sample, 4 bytes; the 64-bit product keeps
    // a huge channel count from wrapping.
    const std::uint64_t expectedBytesPerFrame
        = interleaved ? std::uint64_t(bytesPerSample) * d.mChannelsPerFrame : bytesPerSample;
    if (d.mBytesPerFrame != expectedBytesPerFrame || d.mBytesPerPacket != d.mBytesPerFrame)
        return std::nullopt;
    return make(common, d.mSampleRate, d.mChannelsPerFrame, interleaved);
}

AudioStreamBasicDescription AudioFormat::streamDescription() const
{
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate_;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = (commonFormat_ == AudioCommonFormat::pcmFormatFloat32 ? kAudioFormatFlagIsFloat
                                                                           : kAudioFormatFlagIsSignedInteger)
        | kAudioFormatFlagIsPacked | (interleaved_ ? 0u : kAudioFormatFlagIsNonInterleaved);
    d.mBytesPerFrame = interleaved_ ? bytesPerSample() * channelCount_ : bytesPerSample();
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channelCount_;
    d.mBitsPerChannel = bytesPerSample() * 8;
    return d;
}

} // namespace murmurix::avf
