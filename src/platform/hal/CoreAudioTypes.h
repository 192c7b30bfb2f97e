#pragma once

// The value types of the audio hardware layer, shaped after the host API the capture code was
// written for: numeric object identifiers, property addresses made of four-character codes,
// status codes, stream descriptions and IO-cycle time stamps.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace murmurix::hal {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;

/// A four-character code, most significant byte first: fourCC("sfmt").
constexpr FourCharCode fourCC(const char (&code)[5])
{
    return (FourCharCode(std::uint8_t(code[0])) << 24) | (FourCharCode(std::uint8_t(code[1])) << 16)
        | (FourCharCode(std::uint8_t(code[2])) << 8) | FourCharCode(std::uint8_t(code[3]));
}

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Status codes.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCC("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourCC("!dev"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(fourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(fourCC("!dat"));

// Property selectors, scopes and the main element.
constexpr FourCharCode kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
constexpr FourCharCode kAudioHardwarePropertyDefaultSystemOutputDevice = fourCC("sOut");
constexpr FourCharCode kAudioDevicePropertyStreamFormat = fourCC("sfmt");
constexpr FourCharCode kAudioDevicePropertyDeviceUID = fourCC("uid ");
/// 1 while the device exists and can deliver audio, 0 once it has vanished.
constexpr FourCharCode kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr FourCharCode kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr FourCharCode kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr FourCharCode kAudioObjectPropertyScopeOutput = fourCC("outp");
constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

struct AudioObjectPropertyAddress {
    FourCharCode mSelector = 0;
    FourCharCode mScope = kAudioObjectPropertyScopeGlobal;
    std::uint32_t mElement = kAudioObjectPropertyElementMain;

    friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

/// The code's four bytes, most significant first, as UTF-8 up to the first zero byte; invalid
/// sequences become U+FFFD.
std::string fourCharString(FourCharCode code);
/// "selector/scope/element", the main element written "main": 'sfmt/inpt/main'.
std::string describe(const AudioObjectPropertyAddress& address);

constexpr FourCharCode kAudioFormatLinearPCM = fourCC("lpcm");
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    FourCharCode mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

/// Packed interleaved 32-bit float: the format every device of this layer delivers.
AudioStreamBasicDescription interleavedFloatFormat(double sampleRate, std::uint32_t channels);

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

/// One buffer is all this layer delivers (interleaved samples).
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;
/// Frames before this cycle never reached the IO block: the layer dropped them because the IO
/// queue fell too far behind, or the server did.
constexpr std::uint32_t kAudioTimeStampFramesLost = 1u << 16;

/// mHostTime is in nanoseconds of the steady clock. mSampleTime counts frames at the device's
/// rate from the hardware layer's creation, so the sample times of two devices of the same rate
/// are directly comparable.
struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    std::uint32_t mFlags = 0;
};

/// Identifies one installed IO block; 0 is none.
using AudioDeviceIOProcID = std::uint64_t;

/// The IO cycle: current time, input buffers, input time, output buffers, output time. The
/// buffers are valid only during the call.
using AudioDeviceIOBlock = std::function<void(const AudioTimeStamp& now, const AudioBufferList* inputData,
    const AudioTimeStamp& inputTime, AudioBufferList* outputData, const AudioTimeStamp& outputTime)>;

/// What a process tap captures. Only the global tap (every process but the excluded ones) exists.
struct CATapDescription {
    std::vector<std::int32_t> excludedProcesses;
    bool stereo = true;
    bool isPrivate = false;
    std::string uuid; ///< upper-case UUID text given by the creator
};

struct AggregateSubDevice {
    std::string uid;
};

struct AggregateTap {
    std::string uid;
    bool drift = true;
};

/// The aggregate device's description (the keys of the host API's dictionary).
struct AggregateDeviceDescription {
    std::string name;
    std::string uid;
    std::string master; ///< UID of the main sub-device
    bool isPrivate = true;
    bool stacked = false;
    bool tapAutoStart = false;
    std::vector<AggregateSubDevice> subdevices;
    std::vector<AggregateTap> taps;
};

/// A property value: device identifiers and flags (uint32), texts (UIDs), stream formats.
using PropertyData = std::variant<std::monostate, std::uint32_t, std::string, AudioStreamBasicDescription>;

using PropertyListenerID = std::uint64_t;

} // namespace murmurix::hal
