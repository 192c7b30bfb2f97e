#include "server/auth/AuthCredentialKind.h"
#include "server/auth/AuthKind.h"

namespace murmurix::server {

std::string_view rawValue(AuthKind kind)
{
    return kind == AuthKind::user ? "user" : "anonymous";
}

std::optional<AuthKind> authKindFromRaw(std::string_view raw)
{
    for (AuthKind kind : {AuthKind::anonymous, AuthKind::user})
        if (raw == rawValue(kind))
            return kind;
    return std::nullopt;
}

std::string_view rawValue(AuthCredentialKind kind)
{
    switch (kind) {
    case AuthCredentialKind::anonymous:
        return "anonymous";
    case AuthCredentialKind::email:
        return "email";
    case AuthCredentialKind::apple:
        return "apple";
    case AuthCredentialKind::qr:
        return "qr";
    }
    return "anonymous";
}

std::optional<AuthCredentialKind> authCredentialKindFromRaw(std::string_view raw)
{
    for (AuthCredentialKind kind :
         {AuthCredentialKind::anonymous, AuthCredentialKind::email, AuthCredentialKind::apple, AuthCredentialKind::qr})
        if (raw == rawValue(kind))
            return kind;
    return std::nullopt;
}

} // namespace murmurix::server
