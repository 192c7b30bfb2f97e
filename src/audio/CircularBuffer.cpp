/*
 * Keeps samples in fixed storage with separate read and write positions that wrap at the capacity,
 * plus a count of stored samples. The count, not the positions, tells a full buffer from an empty
 * one, since both positions are equal in both states. Writes stop at the free space, and discards
 * can compact a small remainder to the start.
 */
#include "audio/CircularBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace murmurix::audio {

namespace {

std::int64_t checkedCapacity(std::int64_t capacity)
{
    // Zero or negative capacity prints the message and aborts, since every modulo below divides by
    // the capacity.
    if (capacity < 1) {
        std::fprintf(stderr, "Capacity must be greater than 0\n");
        std::abort();
    }
    return capacity;
}

} // namespace

CircularBuffer::CircularBuffer(std::int64_t capacity) : capacity_(checkedCapacity(capacity))
{
    data_ = std::make_unique<float[]>(std::size_t(capacity_)); // value-initialised: zeroed
}

std::int64_t CircularBuffer::write(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    // Only free slots are filled. Example: with capacity 8 and 6 stored, writing 5 samples stores
    // 2 and drops 3.
    const std::int64_t n = std::min<std::int64_t>(capacity_ - storedCount_, std::int64_t(samples.size()));
    // At most two runs: up to the end of the storage, then from its start.
    const std::int64_t first = std::min(n, capacity_ - writeIndex_);
    std::copy_n(samples.data(), first, data_.get() + writeIndex_);
    std::copy_n(samples.data() + first, n - first, data_.get());
    // Example: with capacity 8, writeIndex 7 and n 2, the first run is 1 sample and the write
    // position becomes 1.
    writeIndex_ = (writeIndex_ + n) % capacity_;
    storedCount_ += n;
    return n;
}

std::int64_t CircularBuffer::writeSilence(std::int64_t count)
{
    if (count <= 0)
        return 0;
    const std::int64_t n = std::min(capacity_ - storedCount_, count);
    const std::int64_t first = std::min(n, capacity_ - writeIndex_);
    std::fill_n(data_.get() + writeIndex_, first, 0.0f);
    std::fill_n(data_.get(), n - first, 0.0f);
    writeIndex_ = (writeIndex_ + n) % capacity_;
    storedCount_ += n;
    return n;
}

std::int64_t CircularBuffer::read(std::span<float> destination)
{
    // Asking for more than the capacity returns 0, even when samples are stored.
    if (std::int64_t(destination.size()) > capacity_)
        return 0;
    const std::int64_t n = std::min(storedCount_, std::int64_t(destination.size()));
    const std::int64_t first = std::min(n, capacity_ - readIndex_);
    std::copy_n(data_.get() + readIndex_, first, destination.data());
    std::copy_n(data_.get(), n - first, destination.data() + first);
    readIndex_ = (readIndex_ + n) % capacity_;
    storedCount_ -= n;
    return n;
}

std::optional<std::vector<float>> CircularBuffer::read(std::int64_t count)
{
    if (count > capacity_ || count < 0)
        return std::nullopt;
    // The vector is sized to what is actually stored, so a short buffer gives a shorter result.
    std::vector<float> samples(std::size_t(std::min(storedCount_, count)));
    read(std::span<float>(samples));
    return samples;
}

std::array<std::span<const float>, 2> CircularBuffer::peek(std::int64_t count) const
{
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, storedCount_);
    const std::int64_t first = std::min(n, capacity_ - readIndex_);
    return {std::span<const float>(data_.get() + readIndex_, std::size_t(first)),
        std::span<const float>(data_.get(), std::size_t(n - first))};
}

std::int64_t CircularBuffer::discard(std::int64_t count)
{
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, storedCount_);
    readIndex_ = (readIndex_ + n) % capacity_;
    storedCount_ -= n;
    // Once the reading is well into the storage, the few samples left move to its start: reading
    // and writing then take turns in the same cached memory instead of walking through all of it.
    constexpr std::int64_t kCompactAt = 8192;
    // The last check ensures the remaining samples lie in one run, so a single copy can move them
    // to the start.
    if (readIndex_ >= kCompactAt && storedCount_ <= kCompactAt / 2 && readIndex_ + storedCount_ <= capacity_) {
        std::copy_n(data_.get() + readIndex_, storedCount_, data_.get());
        readIndex_ = 0;
        // The modulo makes the write position 0 when the stored count equals a small capacity.
        writeIndex_ = storedCount_ % capacity_;
    }
    return n;
}

void CircularBuffer::clear()
{
    writeIndex_ = 0;
    readIndex_ = 0;
    storedCount_ = 0;
    std::fill_n(data_.get(), capacity_, 0.0f);
}

} // namespace murmurix::audio
