/*
 * Encodes mono 16-bit audio into an Ogg Opus file with libopusenc, where this class's page
 * callbacks do the file writes. create opens the file and builds the encoder with this object as
 * its callback data. After that, prepare writes the headers, write feeds samples, and finish
 * drains and destroys the encoder and closes the descriptor. writePage records a write error in
 * writeFailed_ and writeErrno_, because libopusenc only sees its nonzero return, and each later
 * call reports that error through fail. Two free functions reopen a file with libopusfile to check
 * it or measure its length.
 */
#include "platform/opus/OpusFileEncoder.h"

#include <opus/opusenc.h>
#include <opus/opusfile.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmurix::opus {

namespace {

constexpr int kSampleRate = 48000;
// Samples (at 48 kHz) the encoder may hold before deciding on a frame's coding, and before it
// must hand a page over: together well under the 0.25 s a killed process may lose. The library's
// defaults (2 s and 1 s) lose seconds.
constexpr int kDecisionDelaySamples = 2400;
// At 48 kHz, 2400 samples are 0.05 s and 4800 samples are 0.1 s, which add up to 0.15 s.
constexpr int kMuxingDelaySamples = 4800;

} // namespace

std::unique_ptr<OpusFileEncoder> OpusFileEncoder::create(const std::string& path, std::string& error, Options options)
{
    // Recordings are private: 0600 whatever the umask, also over a file that existed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // fchmod is needed because open's mode applies only to a newly created file and is reduced by
    // the umask, while an existing file keeps its old mode.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        error = std::string("cannot make ") + path + " private: " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<OpusFileEncoder> self(new OpusFileEncoder(fd, options));
    // This object is the userdata of both callbacks, so it must keep one address for the encoder's
    // whole life; the heap allocation gives it that.
    OpusEncCallbacks callbacks{&OpusFileEncoder::writePage, &OpusFileEncoder::closeFile};
    OggOpusComments* comments = ope_comments_create();
    int status = OPE_OK;
    // Arguments: input rate 48000, one channel and mapping family 0.
    self->encoder_ = comments
        ? ope_encoder_create_callbacks(&callbacks, self.get(), comments, kSampleRate, 1, 0, &status)
        : nullptr;
    if (comments)
        ope_comments_destroy(comments);
    // finished_ is set first so that the destructor, which runs when self goes out of scope, skips
    // finish; the partly created file is then removed.
    if (!self->encoder_) {
        error = std::string("cannot create the Opus encoder: ") + (comments ? ope_strerror(status) : "out of memory");
        self->finished_ = true;
        ::close(self->fd_);
        self->fd_ = -1;
        ::unlink(path.c_str());
        return nullptr;
    }
    if (ope_encoder_ctl(self->encoder_, OPE_SET_DECISION_DELAY(kDecisionDelaySamples)) != OPE_OK
        || ope_encoder_ctl(self->encoder_, OPE_SET_MUXING_DELAY(kMuxingDelaySamples)) != OPE_OK) {
        error = "cannot configure the Opus encoder";
        // Here the file stays at the path, unlike the failure above.
        return nullptr; // the destructor completes and closes what was opened
    }
    return self;
}

AudioFileEncoderFactory OpusFileEncoder::factory()
{
    return [](const std::string& path, std::string& error) -> std::unique_ptr<AudioFileEncoder> {
        return create(path, error);
    };
}

OpusFileEncoder::~OpusFileEncoder()
{
    finish();
}

bool OpusFileEncoder::fail(const std::string& operation, int status)
{
    // A recorded file-write error takes precedence over libopusenc's status, so after a full disk
    // the message gives ENOSPC's system text.
    if (writeFailed_)
        lastError_ = operation + ": " + std::strerror(writeErrno_);
    else
        lastError_ = operation + ": " + ope_strerror(status);
    return false;
}

bool OpusFileEncoder::prepare()
{
    if (!encoder_ || finished_)
        return fail("prepare", OPE_BAD_ARG);
    // The headers reach the file now, so even a recording killed at once leaves an Opus file.
    const int status = ope_encoder_flush_header(encoder_);
    // writeFailed_ is checked as well, so an error recorded by writePage fails the call even when
    // the status is OPE_OK.
    return status == OPE_OK && !writeFailed_ ? true : fail("cannot write the file header", status);
}

bool OpusFileEncoder::write(const std::uint8_t* bytes, std::size_t count)
{
    if (!encoder_ || finished_)
        return fail("write", OPE_BAD_ARG);
    // Once a page write has failed, no more audio reaches the encoder, and each call fails at
    // once.
    if (writeFailed_)
        return fail("cannot write audio", OPE_WRITE_FAIL);
    // Frames arrive little-endian, which is this machine's order.
    static_assert(std::endian::native == std::endian::little);
    // Each mono sample takes two bytes, so 960 bytes are 480 samples, which is 10 ms at 48 kHz.
    const int status = ope_encoder_write(encoder_, reinterpret_cast<const opus_int16*>(bytes), int(count / 2));
    // The count grows even when the write fails; finish only uses it to tell whether any sample
    // was ever offered.
    samplesWritten_ += count / 2;
    return status == OPE_OK && !writeFailed_ ? true : fail("cannot write audio", status);
}

bool OpusFileEncoder::finish()
{
    // A second call, including the destructor's, reports only whether a page write failed, not the
    // earlier status.
    if (finished_)
        return !writeFailed_;
    finished_ = true;
    int status = OPE_OK;
    if (encoder_) {
        // libopusenc aborts the process when it drains a stream that was given nothing at all;
        // one silent sample (21 microseconds) avoids that.
        if (samplesWritten_ == 0) {
            const opus_int16 silence = 0;
            ope_encoder_write(encoder_, &silence, 1);
        }
        status = ope_encoder_drain(encoder_);
        ope_encoder_destroy(encoder_);
        encoder_ = nullptr;
    }
    // fd_ is checked because closeFile may already have closed it and set it to -1.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return status == OPE_OK && !writeFailed_ ? true : fail("cannot complete the file", status);
}

int OpusFileEncoder::writePage(void* userdata, const unsigned char* data, int length)
{
    auto* self = static_cast<OpusFileEncoder*>(userdata);
    // A nonzero return tells libopusenc the page was not written; after one failure nothing more
    // reaches the file.
    if (self->writeFailed_ || self->fd_ < 0)
        return 1;
    std::size_t remaining = std::size_t(length);
    while (remaining > 0) {
        std::size_t chunk = remaining;
        // Test limit: with failAfterBytes 100 and written_ 90, a 30-byte page writes 10 bytes, and
        // the next loop finds no room and records ENOSPC.
        if (self->options_.failAfterBytes) {
            const std::size_t room = *self->options_.failAfterBytes > self->written_
                ? *self->options_.failAfterBytes - self->written_
                : 0;
            if (room == 0) {
                self->writeFailed_ = true;
                self->writeErrno_ = ENOSPC;
                return 1;
            }
            chunk = std::min(chunk, room);
        }
        const ssize_t done = ::write(self->fd_, data, chunk);
        // A write interrupted by a signal is retried with the same chunk.
        if (done < 0 && errno == EINTR)
            continue;
        // A write that returns zero bytes is treated as a full disk.
        if (done <= 0) {
            self->writeFailed_ = true;
            self->writeErrno_ = done < 0 ? errno : ENOSPC;
            return 1;
        }
        // Short writes move forward through the page, so the callback returns 0 only once every
        // byte has been written.
        data += done;
        remaining -= std::size_t(done);
        self->written_ += std::size_t(done);
    }
    return 0;
}

int OpusFileEncoder::closeFile(void* userdata)
{
    auto* self = static_cast<OpusFileEncoder*>(userdata);
    if (self->fd_ >= 0) {
        const int status = ::close(self->fd_);
        self->fd_ = -1;
        // libopusenc receives 0 when the close succeeds and 1 when it fails.
        return status == 0 ? 0 : 1;
    }
    return 0;
}

bool isOpusFile(const std::string& path)
{
    int error = 0;
    // The file is opened only to see whether libopusfile accepts it, then freed.
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file)
        return false;
    op_free(file);
    return true;
}

std::optional<double> opusDuration(const std::string& path)
{
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file)
        return std::nullopt;
    // Link -1 totals all links in samples at 48 kHz, so 96000 samples give 2.0 s; a negative total
    // is an error.
    const ogg_int64_t samples = op_pcm_total(file, -1);
    op_free(file);
    if (samples < 0)
        return std::nullopt;
    return double(samples) / kSampleRate;
}

} // namespace murmurix::opus
