/*
 * Replaces every replaceable global operator new and delete so each allocation passes through one
 * counter: start() zeroes it and turns counting on, stop() turns it off and returns the total.
 * Counting covers the whole process through relaxed atomics, but a thread-local flag, set for the
 * lifetime of an Uncounted, leaves out that thread's allocations. Every delete calls std::free,
 * which accepts memory from both malloc and aligned_alloc.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting {false};
std::atomic<std::uint64_t> allocations {0};
thread_local bool uncounted = false;

bool counts() { return counting.load(std::memory_order_relaxed) && !uncounted; }

void* allocate(std::size_t size)
{
    if (counts())
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null; asking for one byte keeps a zero-size new returning a usable
    // non-null pointer instead of throwing.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counts())
        allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 64 gives (10 + 63) / 64 * 64 = 64.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace allocation_counter {

void start()
{
    allocations = 0;
    counting = true;
}

std::uint64_t stop()
{
    counting = false;
    return allocations.load();
}

// Saving the enclosing flag and restoring it in the destructor lets Uncounted scopes nest: an
// inner one ending does not turn counting back on inside an outer one.
Uncounted::Uncounted() : outer_(uncounted) { uncounted = true; }
Uncounted::~Uncounted() { uncounted = outer_; }

} // namespace allocation_counter

// The replaceable global allocation functions, all routed through the counter.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        // Here bad_alloc from allocate becomes a null return, as the nothrow form requires.
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
