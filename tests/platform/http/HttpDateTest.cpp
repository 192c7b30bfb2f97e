/*
 * Checks parseHttpDate against a table of texts and the times they must give: only the fixed form
 * with day name, two-digit day, capitalised month, four-digit year, two-digit time fields and GMT
 * parses, and every other text gives no value.
 */
#include "platform/http/HttpDate.h"

#include <gtest/gtest.h>

using namespace murmurix::http;
using namespace std::chrono;

namespace {

TEST(HttpDateTest, ReadsTheCurrentFormAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<sys_seconds> time;
    };
    // Second 60 counts as a leap second and rolls into the next minute, here midnight of the next
    // year; second 61 is refused.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sys_days(1994y / November / 6) + 8h + 49min + 37s},
        {"Thu, 01 Jan 1970 00:00:00 GMT", sys_seconds(0s)},
        {"Thu, 29 Feb 2024 23:59:59 GMT", sys_days(2024y / February / 29) + 23h + 59min + 59s},
        {"Wed, 31 Dec 2025 23:59:60 GMT", sys_days(2026y / January / 1)}, // a leap second
        // The obsolete forms, which no current server sends.
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        // Dates that do not exist, fields out of range or out of place.
        {"Thu, 29 Feb 2025 12:00:00 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun,  06 Nov 1994 08:49:37GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseHttpDate(c.text);
        // Comparing presence first makes a wrongly accepted or wrongly refused text fail here, and
        // keeps the value compare from reading an empty optional.
        ASSERT_EQ(parsed.has_value(), c.time.has_value());
        if (c.time) {
            EXPECT_EQ(*parsed, *c.time);
        }
    }
}

} // namespace
