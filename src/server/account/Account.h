#pragma once

#include "foundation/PlistValue.h"
#include "server/account/AccountKind.h"

#include <optional>
#include <string>

namespace murmurix::server {

/// The user's account as the client knows it.
struct Account {
    std::string id;
    AccountKind kind = AccountKind::offline;
    std::optional<std::string> email;

    /// The placeholder while nobody is signed in: the all-zero id, kind offline, no e-mail.
    static const Account offline;

    /// {"id", "kind", "email"}; "email" only when there is one.
    foundation::PlistValue toStorable() const;
    /// Needs a dictionary with text "id" and a known text "kind"; "email" is kept when it is
    /// text. The id is lower-cased. An id or e-mail longer than the API's bounds (maxIdBytes,
    /// maxEmailBytes) reads as nothing.
    static std::optional<Account> fromStorable(const std::optional<foundation::PlistValue>& form);

    bool operator==(const Account&) const = default;
};

} // namespace murmurix::server
