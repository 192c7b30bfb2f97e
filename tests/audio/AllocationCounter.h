#pragma once

#include <cstdint>

// Counts every operator new of the test process, from every thread, while counting is on.
namespace allocation_counter {

void start();
/// Stops counting; returns how many allocations happened since start().
std::uint64_t stop();

} // namespace allocation_counter
