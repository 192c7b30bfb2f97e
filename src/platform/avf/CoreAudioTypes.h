#pragma once

// The value types in which audio crosses from the hardware layer to the capture code: a stream
// description, the buffer list of one IO cycle and its time stamp. They are shaped after the host
// API the capture code was written for, field for field, so the code reads like that API.

#include <cstdint>

namespace murmurix::avf {

/// Linear PCM, the four-character code 'lpcm'.
constexpr std::uint32_t kAudioFormatLinearPCM = 0x6C70636Du;

constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

/// What one stream's samples look like. Samples are in the machine's (little-endian) byte order.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

/// One block of samples: interleaved channels, or one channel of a non-interleaved stream.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

/// The buffers of one IO cycle. Devices here deliver interleaved samples, so one buffer is all a
/// list holds; the memory belongs to the hardware layer and is valid only during the cycle.
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

/// When an IO cycle's first frame was captured.
///
/// mSampleTime counts frames at the stream's own rate on the capture time line that every stream
/// shares (one monotonic origin), so mSampleTime / rate gives seconds comparable across streams.
/// mHostTime is the same instant in nanoseconds of the steady clock.
struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    std::uint32_t mFlags = 0;
};

/// A sample time counted at `fromRate` expressed in frames of `toRate` on the same time line.
constexpr double rescaleSampleTime(double sampleTime, double fromRate, double toRate)
{
    return fromRate > 0 ? sampleTime * (toRate / fromRate) : sampleTime;
}

} // namespace murmurix::avf
