#pragma once

#include <cstddef>
#include <string_view>

namespace murmurix::jsonlimit {

/// How deep the arrays and objects of JSON text from outside may nest. Deeper text is refused
/// before it is parsed: copying, comparing and printing a JSON value recurse once per level.
inline constexpr std::size_t maxNestingDepth = 256;

/// Whether the arrays and objects of `text` nest at most `maxDepth` levels deep. Brackets inside
/// strings do not count. Iterative and linear; text that is not JSON may pass (the parser then
/// refuses it). Pure; any thread.
bool nestingWithin(std::string_view text, std::size_t maxDepth = maxNestingDepth);

} // namespace murmurix::jsonlimit
