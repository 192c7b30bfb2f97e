#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmurix::audio {

/// A fixed-capacity FIFO of samples for one capture source.
///
/// A write stores what fits and drops the newest samples beyond; nothing stored is ever
/// overwritten. Not thread-safe: its owner makes one call at a time (the mixer, under its mixing
/// lock), so the real-time path takes no lock per call. Storage is made at creation; the
/// span-based read and write allocate nothing.
class CircularBuffer {
public:
    /// `capacity` < 1 is a programming error: it terminates with "Capacity must be greater than 0".
    explicit CircularBuffer(std::int64_t capacity);
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    /// Stores as many of `samples`, oldest first, as there are free slots; returns how many.
    std::int64_t write(std::span<const float> samples);
    /// Stores `count` zero samples (as many as fit); returns how many.
    std::int64_t writeSilence(std::int64_t count);
    /// Removes up to `count` of the oldest samples. Nothing when `count` exceeds the capacity or is
    /// negative; an empty array when nothing is stored.
    std::optional<std::vector<float>> read(std::int64_t count);
    /// Removes up to `destination.size()` of the oldest samples into `destination`; returns how
    /// many. 0 when more than the capacity is asked for.
    std::int64_t read(std::span<float> destination);
    /// The oldest `count` samples (fewer when fewer are stored) where they lie, in at most two runs:
    /// the second is empty unless they wrap round the end of the storage. Nothing is removed, and
    /// writes never touch stored samples, so the runs stay valid until discard() or clear().
    std::array<std::span<const float>, 2> peek(std::int64_t count) const;
    /// Removes up to `count` of the oldest samples; returns how many. May move the samples left to
    /// the start of the storage.
    std::int64_t discard(std::int64_t count);
    /// Empties the buffer and zeroes its storage.
    void clear();

    std::int64_t storedCount() const { return storedCount_; }
    std::int64_t capacity() const { return capacity_; }

private:
    std::unique_ptr<float[]> data_;
    std::int64_t writeIndex_ = 0;
    std::int64_t readIndex_ = 0;
    std::int64_t storedCount_ = 0;
    std::int64_t capacity_;
};

} // namespace murmurix::audio
