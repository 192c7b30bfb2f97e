#pragma once

#include <optional>
#include <string_view>

namespace murmurix::server {

/// How the device signed in.
enum class AuthCredentialKind { anonymous, email, apple, qr };

std::string_view rawValue(AuthCredentialKind kind);
/// The kind whose raw value is exactly `raw` (case-sensitive, untrimmed); nothing otherwise.
std::optional<AuthCredentialKind> authCredentialKindFromRaw(std::string_view raw);

} // namespace murmurix::server
