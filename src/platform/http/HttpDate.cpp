/*
 * Parses only the fixed-width IMF-fixdate form. The text is matched against a template of fixed
 * characters, and each field is read from its fixed offset. The calendar date and clock time are
 * checked before being added up into a system_clock time point.
 */
#include "platform/http/HttpDate.h"

#include <array>

namespace murmurix::http {

namespace {

// The index of `text` in `names`, or nothing.
template <std::size_t N>
std::optional<unsigned> indexIn(const std::array<std::string_view, N>& names, std::string_view text)
{
    // A linear, case-sensitive scan where the first exact match wins, so "nov" is not found.
    for (unsigned i = 0; i < N; ++i)
        if (names[i] == text)
            return i;
    return std::nullopt;
}

// The decimal value of `text`, all digits, or nothing.
std::optional<int> digits(std::string_view text)
{
    // Empty text gives 0. Here every slice has a fixed width of at most 4 digits, so the value
    // cannot overflow.
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text)
{
    using namespace std::chrono;
    static constexpr std::array<std::string_view, 7> dayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sun, 06 Nov 1994 08:49:37 GMT": every field has its fixed place between fixed characters.
    constexpr std::string_view shape = "___, __ ___ ____ __:__:__ GMT";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] != '_' && text[i] != shape[i])
            return std::nullopt;
    const auto day = digits(text.substr(5, 2));
    const auto month = indexIn(monthNames, text.substr(8, 3));
    const auto year = digits(text.substr(12, 4));
    const auto hour = digits(text.substr(17, 2));
    const auto minute = digits(text.substr(20, 2));
    const auto second = digits(text.substr(23, 2));
    // The weekday name must be one of the seven, but it is not compared with the date.
    if (!indexIn(dayNames, text.substr(0, 3)) || !day || !month || !year || !hour || !minute || !second)
        return std::nullopt;
    // monthNames is zero-based: "Nov" is index 10, which becomes month 11.
    const year_month_day date{std::chrono::year(*year), std::chrono::month(*month + 1), std::chrono::day(*day)};
    // 60 is a leap second.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // Second 60 carries into the next minute, so 23:59:60 gives midnight of the following day.
    return time_point_cast<system_clock::duration>(sys_days(date) + hours(*hour) + minutes(*minute) +
                                                   seconds(*second));
}

} // namespace murmurix::http
