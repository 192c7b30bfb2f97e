#pragma once

#include "platform/opus/AudioFileEncoder.h"

#include <optional>

struct OggOpusEnc;

namespace murmurix::opus {

/// Writes an Ogg Opus file (one channel, 48 kHz input rate) with libopusenc.
///
/// Every page goes to the file as soon as it is made, by an unbuffered write, and the encoder is
/// set to make a page at least every 0.1 s of audio: a process that is killed loses at most the
/// audio of the last 0.25 s (what the encoder still held), and what is on disk stays a valid file.
class OpusFileEncoder final : public AudioFileEncoder {
public:
    struct Options {
        /// Tests: every file write fails once this many bytes are written (a full disk).
        std::optional<std::size_t> failAfterBytes;
    };

    static std::unique_ptr<OpusFileEncoder> create(const std::string& path, std::string& error, Options options = {});
    /// The factory the capture uses.
    static AudioFileEncoderFactory factory();
    ~OpusFileEncoder() override;

    bool prepare() override;
    bool write(const std::uint8_t* bytes, std::size_t count) override;
    bool finish() override;
    std::string lastError() const override { return lastError_; }

private:
    OpusFileEncoder(int fd, Options options) : fd_(fd), options_(options) {}
    static int writePage(void* self, const unsigned char* data, int length);
    static int closeFile(void* self);
    bool fail(const std::string& operation, int status);

    int fd_ = -1;
    Options options_;
    OggOpusEnc* encoder_ = nullptr;
    std::size_t written_ = 0;
    std::size_t samplesWritten_ = 0;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
    bool finished_ = false;
    std::string lastError_;
};

/// True when the file is an Ogg Opus file that libopusfile can open.
bool isOpusFile(const std::string& path);
/// The file's duration in seconds (its samples at 48 kHz); none when it is not an Opus file.
std::optional<double> opusDuration(const std::string& path);

} // namespace murmurix::opus
