/*
 * Converts both auth enums to and from their raw strings through two constant tables, one per
 * enum. Each raw name is written once and serves both directions.
 */
#include "server/auth/AuthCredentialKind.h"
#include "server/auth/AuthKind.h"
#include "foundation/EnumTable.h"

namespace murmurix::server {

namespace {

// Matched exactly against the token's "kind" claim when an access token is decoded.
constexpr auto authKinds = foundation::makeEnumTable<AuthKind, std::string_view>(
    {{AuthKind::anonymous, "anonymous"}, {AuthKind::user, "user"}});

constexpr auto credentialKinds = foundation::makeEnumTable<AuthCredentialKind, std::string_view>(
    {{AuthCredentialKind::anonymous, "anonymous"},
     {AuthCredentialKind::email, "email"},
     {AuthCredentialKind::apple, "apple"},
     {AuthCredentialKind::qr, "qr"}});

} // namespace

std::string_view rawValue(AuthKind kind)
{
    return authKinds.raw(kind);
}

std::optional<AuthKind> authKindFromRaw(std::string_view raw)
{
    return authKinds.fromRaw(raw);
}

std::string_view rawValue(AuthCredentialKind kind)
{
    return credentialKinds.raw(kind);
}

std::optional<AuthCredentialKind> authCredentialKindFromRaw(std::string_view raw)
{
    return credentialKinds.fromRaw(raw);
}

} // namespace murmurix::server
