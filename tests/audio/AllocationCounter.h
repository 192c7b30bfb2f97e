#pragma once

#include <cstdint>

// Counts every operator new of the test process, from every thread, while counting is on.
namespace allocation_counter {

void start();
/// Stops counting; returns how many allocations happened since start().
std::uint64_t stop();

/// While one lives, the allocations of its own thread are not counted: for the test's stand-ins
/// (the virtual hardware's call log and cycle making, the test's own waiting), never for the code
/// under test.
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

private:
    bool outer_;
};

} // namespace allocation_counter
