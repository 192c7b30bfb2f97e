/*
 * Creates sample buffers that either own zeroed storage (make) or view memory held in a Core Audio
 * buffer (wrap, wrapChannel). In each case channels_ holds a start pointer per channel and stride_
 * the distance in samples between a channel's consecutive frames, which is all the typed accessors
 * hand out. Wrapped buffers borrow their memory, so the AudioBuffer's data must outlive them.
 */
#include "platform/avf/AudioPCMBuffer.h"


namespace murmurix::avf {

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity)
{
    if (frameCapacity == 0)
        return std::nullopt;
    AudioPCMBuffer buffer(format);
    const std::size_t bytesPerSample = format.bytesPerSample();
    const std::size_t samples = std::size_t(frameCapacity) * format.channelCount();
    buffer.storage_ = std::make_unique<std::byte[]>(samples * bytesPerSample); // value-initialised: zeroed
    buffer.frameCapacity_ = frameCapacity;
    // Interleaved channels start at sample offset c and step by the channel count; planar channels
    // start c*frameCapacity samples in and step by 1, so with interleaved stereo float channel 1
    // begins 4 bytes in.
    buffer.stride_ = format.isInterleaved() ? format.channelCount() : 1;
    for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
        const std::size_t offset = format.isInterleaved() ? c : std::size_t(c) * frameCapacity;
        buffer.channels_[c] = buffer.storage_.get() + offset * bytesPerSample;
    }
    return buffer;
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::wrap(const AudioFormat& format, const AudioBufferList& list)
{
    const std::uint32_t channels = format.channelCount();
    const std::uint32_t buffersNeeded = format.isInterleaved() ? 1 : channels;
    // The list type holds one buffer, so a non-interleaved format fits only with one channel.
    if (list.mNumberBuffers < buffersNeeded || buffersNeeded > 1)
        return std::nullopt;
    const AudioBuffer& first = list.mBuffers[0];
    if (first.mData == nullptr || first.mNumberChannels != (format.isInterleaved() ? channels : 1))
        return std::nullopt;
    const std::uint32_t bytesPerFrame = format.bytesPerSample() * first.mNumberChannels;
    AudioPCMBuffer buffer(format);
    // Integer division drops a trailing partial frame, so 10 bytes of stereo Int16 at 4 bytes per
    // frame give capacity 2, and the whole capacity counts as filled.
    buffer.frameCapacity_ = first.mDataByteSize / bytesPerFrame;
    buffer.frameLength_ = buffer.frameCapacity_;
    buffer.stride_ = first.mNumberChannels;
    auto* base = static_cast<std::byte*>(first.mData);
    for (std::uint32_t c = 0; c < channels; ++c)
        buffer.channels_[c] = base + std::size_t(c) * format.bytesPerSample();
    return buffer;
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::wrapChannel(
    const AudioFormat& mono, const AudioBuffer& interleaved, std::uint32_t bytesPerFrame, std::uint32_t channel)
{
    if (mono.channelCount() != 1 || mono.commonFormat() != AudioCommonFormat::pcmFormatFloat32)
        return std::nullopt;
    const std::uint32_t channels = interleaved.mNumberChannels;
    // bytesPerFrame must be four bytes per channel, a packed interleaved float layout; the 64-bit
    // product keeps a large channel count from wrapping.
    if (interleaved.mData == nullptr || channels == 0 || channel >= channels
        || std::uint64_t(bytesPerFrame) != 4ull * channels)
        return std::nullopt;
    AudioPCMBuffer buffer(mono);
    buffer.frameCapacity_ = interleaved.mDataByteSize / bytesPerFrame;
    buffer.frameLength_ = buffer.frameCapacity_;
    buffer.stride_ = channels;
    // The view starts at the chosen channel's first sample and steps over whole frames, so channel
    // 2 of 6 starts 8 bytes in with stride 6.
    buffer.channels_[0] = static_cast<std::byte*>(interleaved.mData) + std::size_t(channel) * 4;
    return buffer;
}

bool AudioPCMBuffer::setFrameLength(std::uint32_t length)
{
    // A length over capacity is refused and leaves the old length in place.
    if (length > frameCapacity_)
        return false;
    frameLength_ = length;
    return true;
}

void* AudioPCMBuffer::channel(std::uint32_t index, AudioCommonFormat wanted) const
{
    // Null for a sample type other than the buffer's own or an index past the last channel, so a
    // float read of an Int16 buffer yields null instead of reinterpreted bytes.
    if (format_.commonFormat() != wanted || index >= format_.channelCount())
        return nullptr;
    return channels_[index];
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t c)
{
    return static_cast<float*>(channel(c, AudioCommonFormat::pcmFormatFloat32));
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t c) const
{
    return static_cast<const float*>(channel(c, AudioCommonFormat::pcmFormatFloat32));
}

std::int16_t* AudioPCMBuffer::int16ChannelData(std::uint32_t c)
{
    return static_cast<std::int16_t*>(channel(c, AudioCommonFormat::pcmFormatInt16));
}

const std::int16_t* AudioPCMBuffer::int16ChannelData(std::uint32_t c) const
{
    return static_cast<const std::int16_t*>(channel(c, AudioCommonFormat::pcmFormatInt16));
}

} // namespace murmurix::avf
