#pragma once

#include <cstdint>
#include <string>

namespace murmurix::foundation {

/// An error as analytics events carry it: a domain, a code, the text shown to people and,
/// optionally, details for developers. Each subsystem turns its own error enumeration into one
/// (the domain is usually the enumeration's name).
struct AnalyticsError {
    std::string domain;
    std::int64_t code = 0;
    /// The human-readable text; when empty, localizedDescription() gives a generic one.
    std::string message;
    /// Extra developer detail (for example the underlying system error); may be empty.
    std::string details;

    /// `message`, or "The operation could not be completed. (DOMAIN error CODE.)" when it is empty.
    std::string localizedDescription() const;
    /// The full form: `Error Domain=DOMAIN Code=CODE "LOCALIZED"`, then ` UserInfo={DETAILS}` when
    /// there are details.
    std::string fullDescription() const;

    friend bool operator==(const AnalyticsError&, const AnalyticsError&) = default;
};

} // namespace murmurix::foundation
