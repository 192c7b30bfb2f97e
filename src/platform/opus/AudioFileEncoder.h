#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace murmurix::opus {

/// A sequential encoder that writes one recording file from packed 16-bit little-endian mono
/// 48 kHz frames. Not thread-safe: one thread at a time (the recording queue).
class AudioFileEncoder {
public:
    AudioFileEncoder() = default;
    AudioFileEncoder(const AudioFileEncoder&) = delete;
    AudioFileEncoder& operator=(const AudioFileEncoder&) = delete;
    /// Completes the file when finish() has not run.
    virtual ~AudioFileEncoder() = default;

    /// Writes the file's headers; called once before the first write.
    virtual bool prepare() = 0;
    /// Encodes `count` bytes of samples (an even count). False when the file cannot take them.
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
    /// Encodes what is still buffered and completes the file. Later calls do nothing.
    virtual bool finish() = 0;
    /// Why the last failing call failed.
    virtual std::string lastError() const = 0;
};

/// Makes the encoder for a path; null with `error` set when the file cannot be created.
using AudioFileEncoderFactory
    = std::function<std::unique_ptr<AudioFileEncoder>(const std::string& path, std::string& error)>;

} // namespace murmurix::opus
