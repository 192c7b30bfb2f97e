#pragma once

#include "platform/runtime/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace murmurix::foundation {

/// What parsing a binary property list would cost, read from its object table without
/// recursion and without building anything, so a hostile file can be refused before a
/// recursive parser meets it.
struct BinaryPlistShape {
    /// Levels on the longest path from the top object (a lone text is 1).
    std::uint64_t depth = 0;
    /// Member references of every container reachable from the top object (a dictionary's keys
    /// and values both count).
    std::uint64_t references = 0;
    /// Nodes a parser builds, counting a shared container once at every reference to it;
    /// saturates at the largest 64-bit value.
    std::uint64_t expandedNodes = 0;

    /// Measures `bytes` ("bplist00" format). An error text when the object table is malformed:
    /// a bad trailer or offset, a count or a reference out of range, a container that contains
    /// itself. Pure, any thread.
    static runtime::Result<BinaryPlistShape, std::string> measure(std::string_view bytes);
};

} // namespace murmurix::foundation
