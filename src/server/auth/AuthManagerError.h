#pragma once

#include "foundation/analytics/AnalyticsError.h"
#include "server/api/ApiError.h"

#include <string>
#include <variant>

namespace murmurix::server {

/// The auth manager's own failures.
enum class AuthManagerError {
    /// The server returned a new access token that does not decode.
    generic,
    /// A refresh attempt found no installed provision.
    noProvision,
    /// The provision being refreshed is no longer the installed one.
    notRelevant,
    /// Never a failure: the error reported with the event of a forced extra refresh.
    forcedRefresh,
};

/// What a token refresh attempt can fail with.
using AuthRefreshError = std::variant<ApiError, AuthManagerError>;

/// The failure as analytics carries it: domain "ApiError" (code: the HTTP status, or the case)
/// or "AuthManagerError" (code: the case). Never holds a token or an answer's body.
foundation::AnalyticsError analyticsError(const AuthRefreshError& error);
/// The text shown for the failure: empty for an ApiError, the platform's generic text otherwise.
std::string localizedDescription(const AuthRefreshError& error);
/// A description for diagnostics that names the case and status but quotes nothing the server
/// sent, so no token can slip into a log.
std::string loggableDescription(const ApiError& error);

/// Whether the server refused the credential: status 401 or 403, whether the body was JSON,
/// empty or anything else.
bool isRejection(const ApiError& error);

} // namespace murmurix::server
