#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace murmurix::http {

/// The time an HTTP "Date" header (or any HTTP-date) names, when it is an IMF-fixdate such as
/// "Sun, 06 Nov 1994 08:49:37 GMT": the one form every HTTP/1.1 server sends. Anything else,
/// including the two obsolete forms and a date that does not exist, gives nothing. Pure.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

} // namespace murmurix::http
