#pragma once

#include <cstdint>
#include <string>

namespace murmurix::foundation {

/// A byte count with a human-readable text form.
struct Filesize {
    std::uint64_t raw = 0;

    /// Two decimals, a blank and the unit, in steps of 1024: 0 -> "0.00 bytes", 1024 ->
    /// "1024.00 bytes" (exactly 1024 stays in bytes), 1536 -> "1.50 KB".
    std::string text() const;
};

} // namespace murmurix::foundation
