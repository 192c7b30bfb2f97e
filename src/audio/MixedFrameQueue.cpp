#include "audio/MixedFrameQueue.h"

#include <algorithm>
#include <utility>

namespace murmurix::audio {

MixedFrameQueue::MixedFrameQueue(std::size_t frameBytes, std::size_t slots)
    : frameBytes_(frameBytes), ring_(std::max<std::size_t>(slots, 1))
{
    for (auto& entry : ring_)
        entry.pcm.reserve(frameBytes_);
}

bool MixedFrameQueue::push(std::optional<float> level, std::span<const std::byte> pcm)
{
    std::lock_guard lock(mutex_);
    // An empty ring starts again at its first slot: while the taker keeps up, the same few slots
    // take turns and stay in the cache, instead of the frames walking through 30 s of storage.
    if (count_ == 0)
        head_ = 0;
    if (count_ == ring_.size()) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
        ++dropped_;
    }
    Entry& slot = ring_[(head_ + count_) % ring_.size()];
    slot.level = level;
    slot.pcm.assign(pcm.begin(), pcm.end()); // within the slot's capacity: no allocation
    ++count_;
    const bool wake = !wakeOutstanding_;
    wakeOutstanding_ = true;
    return wake;
}

bool MixedFrameQueue::pop(Entry& out)
{
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
        wakeOutstanding_ = false;
        return false;
    }
    Entry& slot = ring_[head_];
    out.level = slot.level;
    std::swap(out.pcm, slot.pcm);
    // The slot keeps the taker's old storage; a taker that brought none gets it a frame's worth
    // now, outside the steady state.
    if (slot.pcm.capacity() < frameBytes_)
        slot.pcm.reserve(frameBytes_);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return true;
}

void MixedFrameQueue::clear()
{
    std::lock_guard lock(mutex_);
    head_ = 0;
    count_ = 0;
}

std::size_t MixedFrameQueue::capacity() const
{
    std::lock_guard lock(mutex_);
    return ring_.size();
}

std::uint64_t MixedFrameQueue::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace murmurix::audio
