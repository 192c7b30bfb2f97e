#pragma once

// The value types in which audio crosses from the hardware layer to the sample processing: a
// stream description, the buffer list of one IO cycle and its time stamp. They are the hardware
// layer's own types, so its IO blocks hand their arguments over unchanged.
//
// Time line: mSampleTime counts frames at the stream's own rate from one origin shared by every
// stream, so mSampleTime / rate gives seconds comparable across streams; rescaleSampleTime()
// expresses it in frames of another rate.

#include "platform/hal/CoreAudioTypes.h"

#include <cstdint>

namespace murmurix::avf {

using hal::AudioBuffer;
using hal::AudioBufferList;
using hal::AudioStreamBasicDescription;
using hal::AudioTimeStamp;
using hal::kAudioFormatFlagIsFloat;
using hal::kAudioFormatFlagIsNonInterleaved;
using hal::kAudioFormatFlagIsPacked;
using hal::kAudioFormatFlagIsSignedInteger;
using hal::kAudioFormatLinearPCM;
using hal::kAudioTimeStampFramesLost;
using hal::kAudioTimeStampHostTimeValid;
using hal::kAudioTimeStampSampleTimeValid;

/// Samples in big-endian byte order: never delivered here, and refused.
constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;

/// A sample time counted at `fromRate` expressed in frames of `toRate` on the same time line.
constexpr double rescaleSampleTime(double sampleTime, double fromRate, double toRate)
{
    return fromRate > 0 ? sampleTime * (toRate / fromRate) : sampleTime;
}

} // namespace murmurix::avf
