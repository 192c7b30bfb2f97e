#pragma once

#include <optional>
#include <string_view>

namespace murmurix::server {

/// The kind of account a token was issued for.
enum class AuthKind { anonymous, user };

std::string_view rawValue(AuthKind kind);
/// The kind whose raw value is exactly `raw` (case-sensitive, untrimmed); nothing otherwise.
std::optional<AuthKind> authKindFromRaw(std::string_view raw);

} // namespace murmurix::server
