#pragma once

#include "platform/avf/AudioFormat.h"
#include "platform/avf/CoreAudioTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace murmurix::avf {

/// A block of PCM frames in one AudioFormat: either storage of its own or a view of an IO cycle's
/// memory (no copy; then valid only while that memory is).
///
/// Channel c's samples start at floatChannelData(c) / int16ChannelData(c) and lie stride() samples
/// apart: 1 for non-interleaved storage, the channel count of the underlying memory otherwise.
/// Move-only, so a view is never mistaken for a copy. Not thread-safe.
class AudioPCMBuffer {
public:
    /// Zeroed storage of `frameCapacity` frames, frame length 0; nothing when the capacity is 0.
    static std::optional<AudioPCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);
    /// A view of `list` in `format`, frame length = capacity = what the first buffer holds in whole
    /// frames. Nothing when the list has no data, fewer buffers or channels than the format needs,
    /// or a buffer too small for the others.
    static std::optional<AudioPCMBuffer> wrap(const AudioFormat& format, const AudioBufferList& list);
    /// A mono view of channel `channel` of an interleaved 32-bit float block whose frames are
    /// `bytesPerFrame` bytes: `mono` must be a one-channel float format, `bytesPerFrame` must be
    /// 4 × the block's channel count. Nothing otherwise, or when the block has no data.
    static std::optional<AudioPCMBuffer> wrapChannel(
        const AudioFormat& mono, const AudioBuffer& interleaved, std::uint32_t bytesPerFrame, std::uint32_t channel = 0);

    AudioPCMBuffer(AudioPCMBuffer&&) noexcept = default;
    AudioPCMBuffer& operator=(AudioPCMBuffer&&) noexcept = default;
    AudioPCMBuffer(const AudioPCMBuffer&) = delete;
    AudioPCMBuffer& operator=(const AudioPCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    /// False (and no change) when `length` exceeds the capacity.
    bool setFrameLength(std::uint32_t length);
    std::uint32_t stride() const { return stride_; }
    bool ownsStorage() const { return storage_ != nullptr; }

    /// Null when the format is not 32-bit float or `channel` is out of range.
    float* floatChannelData(std::uint32_t channel);
    const float* floatChannelData(std::uint32_t channel) const;
    /// Null when the format is not signed 16-bit or `channel` is out of range.
    std::int16_t* int16ChannelData(std::uint32_t channel);
    const std::int16_t* int16ChannelData(std::uint32_t channel) const;

private:
    explicit AudioPCMBuffer(const AudioFormat& format) : format_(format) { }
    void* channel(std::uint32_t index, AudioCommonFormat wanted) const;

    AudioFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::uint32_t stride_ = 1;
    std::array<std::byte*, AudioFormat::kMaxChannels> channels_ {};
    std::unique_ptr<std::byte[]> storage_;
};

} // namespace murmurix::avf
