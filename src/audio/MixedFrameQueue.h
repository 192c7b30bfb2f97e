#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace murmurix::audio {

/// Hands mixed frames and their levels from whichever thread mixes to the thread that encodes,
/// in order, without allocating once warmed up.
///
/// The frames wait in a ring of slots whose storage is reused: a push copies into a slot, a pop
/// swaps the slot's storage with the taker's, so neither side allocates once warmed up. The ring
/// never grows: when the encoding side falls behind by more than it holds (a stalled disk), a push
/// drops the oldest entry and counts it.
///
/// The queue also says when the taker must be woken: push() answers true when the queue was idle
/// (nothing waiting, no wake-up outstanding), and pop() makes it idle again when it finds nothing.
/// So one wake-up is outstanding at a time, however many frames are pushed.
///
/// Thread-safe; meant for one pushing thread at a time and one taker.
class MixedFrameQueue {
public:
    struct Entry {
        std::optional<float> level;
        std::vector<std::byte> pcm; ///< empty for a level that came without a frame
    };

    /// `slots` frames of up to `frameBytes` bytes wait without growing the ring.
    MixedFrameQueue(std::size_t frameBytes, std::size_t slots);

    /// Queues a copy of the frame, dropping the oldest entry when the ring is full. True when the
    /// taker has to be woken.
    bool push(std::optional<float> level, std::span<const std::byte> pcm);
    /// Takes the oldest entry into `out` (whose storage goes to the ring in exchange). False when
    /// nothing waits; the next push then asks for a wake-up.
    bool pop(Entry& out);
    /// Drops every waiting entry; an outstanding wake-up stays outstanding.
    void clear();
    std::size_t capacity() const;
    /// Entries dropped because the ring was full, since creation.
    std::uint64_t dropped() const;

private:
    const std::size_t frameBytes_;
    mutable std::mutex mutex_;
    std::vector<Entry> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool wakeOutstanding_ = false;
    std::uint64_t dropped_ = 0;
};

} // namespace murmurix::audio
