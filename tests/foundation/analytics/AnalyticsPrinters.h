/*
 * Google Test PrintTo overloads for recorded property maps and for product and app call records,
 * so a failed comparison prints each call's kind, text and contents. The call printers reuse the
 * property printer for a call's optional properties.
 */
#pragma once

#include "platform/analytics/RecordingAppAnalyticsClient.h"
#include "platform/analytics/RecordingProductAnalyticsClient.h"

#include <ostream>

// Readable failure messages for the recorded calls.
namespace murmurix::analytics {

inline void PrintTo(const Properties& properties, std::ostream* out)
{
    *out << '{';
    // Empty before the first pair, so the list gets no leading comma.
    const char* separator = "";
    for (const auto& [key, value] : properties) {
        *out << separator << '"' << key << "\": ";
        std::visit(
            [out](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Numbers are tagged with their type, so an integer 3 and a double 3 that print
                // alike still show why they compare unequal.
                if constexpr (std::is_same_v<T, std::string>)
                    *out << '"' << v << '"';
                else if constexpr (std::is_same_v<T, bool>)
                    *out << (v ? "true" : "false");
                else if constexpr (std::is_same_v<T, double>)
                    *out << v << " (double)";
                else
                    *out << v << " (integer)";
            },
            value);
        separator = ", ";
    }
    *out << '}';
}

inline void PrintTo(const ProductAnalyticsCall& call, std::ostream* out)
{
    // This array is indexed by the kind's enum value, so the names must stay in the order of the
    // enumerators.
    static const char* kinds[] = {"track", "identify", "setUserId"};
    *out << kinds[static_cast<int>(call.kind)] << '(' << call.text;
    if (call.properties) {
        *out << ", ";
        PrintTo(*call.properties, out);
    }
    *out << ')';
}

inline void PrintTo(const AppAnalyticsCall& call, std::ostream* out)
{
    // This array is indexed the same way as the product kinds, so these names too must follow the
    // enumerators' order.
    static const char* kinds[] = {"configure", "setUserId", "logEvent", "recordError"};
    *out << kinds[static_cast<int>(call.kind)] << '(' << call.text;
    if (call.error)
        *out << call.error->domain << ' ' << call.error->code << ' ' << call.error->localizedDescription;
    *out << ')';
}

} // namespace murmurix::analytics
