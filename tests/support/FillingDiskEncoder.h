/*
 * Wraps each encoder the Opus factory makes, so that its writes fail while the shared flag is set.
 * The flag is read on every write, so setting it during a capture fails the next write. The
 * factory keeps a reference to the flag, which must outlive the factory and every encoder it
 * makes.
 */
#pragma once

#include "platform/opus/OpusFileEncoder.h"

#include <atomic>
#include <memory>
#include <string>

namespace murmurix::test {

/// The capture's encoder, whose disk can fill: once `full` is set every write fails as on a
/// full disk.
inline opus::AudioFileEncoderFactory fillingDiskEncoder(const std::atomic<bool>& full)
{
    class Encoder final : public opus::AudioFileEncoder {
    public:
        Encoder(std::unique_ptr<opus::AudioFileEncoder> inner, const std::atomic<bool>& full)
            : inner_(std::move(inner)), full_(full)
        {
        }
        bool prepare() override { return inner_->prepare(); }
        bool write(const std::uint8_t* bytes, std::size_t count) override
        {
            // When full, the write fails before the inner encoder sees the bytes.
            return !full_ && inner_->write(bytes, count);
        }
        bool finish() override { return inner_->finish(); }
        // The error mimics a full disk only while the flag is set; otherwise the inner encoder's
        // error passes through.
        std::string lastError() const override { return full_ ? "write: No space left on device" : inner_->lastError(); }

    private:
        std::unique_ptr<opus::AudioFileEncoder> inner_;
        const std::atomic<bool>& full_;
    };
    return [&full](const std::string& path, std::string& error) -> std::unique_ptr<opus::AudioFileEncoder> {
        auto inner = opus::OpusFileEncoder::factory()(path, error);
        // If the inner encoder can't be made, its `error` is passed through and nothing is
        // wrapped.
        if (!inner)
            return nullptr;
        return std::make_unique<Encoder>(std::move(inner), full);
    };
}

} // namespace murmurix::test
