#pragma once

#include "foundation/Storable.h"

#include <optional>
#include <string>
#include <string_view>

namespace murmurix::server {

/// The three kinds of account the client distinguishes.
enum class AccountKind { offline, anonymous, registered };

/// "offline", "anonymous" or "registered".
std::string_view rawValue(AccountKind kind);
/// The kind whose raw value is exactly `raw` (case-sensitive, untrimmed); nothing otherwise.
std::optional<AccountKind> accountKindFromRaw(std::string_view raw);

} // namespace murmurix::server

namespace murmurix::foundation {

/// Stored as its raw text.
template <>
struct Storable<server::AccountKind> {
    static PlistValue toStorable(server::AccountKind kind) { return std::string(server::rawValue(kind)); }
    static std::optional<server::AccountKind> fromStorable(const std::optional<PlistValue>& form)
    {
        if (!form || !form->asString())
            return std::nullopt;
        return server::accountKindFromRaw(*form->asString());
    }
};

} // namespace murmurix::foundation
