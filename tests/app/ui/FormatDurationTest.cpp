/*
 * Checks that formatDuration shows minutes and seconds below an hour and hours from 3600 s on,
 * dropping fractions of a second (59.9 gives 0:59, 3599.99 gives 59:59). NaN, both infinities and
 * negative times all give 0:00, and a time too large for any integer still yields text with a
 * colon and no minus sign.
 */
#include "app/ui/FormatDuration.h"

#include <gtest/gtest.h>

#include <limits>

namespace murmurix::ui {
namespace {

struct Case {
    double seconds;
    const char* text;
};

TEST(FormatDurationTest, MinutesBelowAnHourHoursFromThenOn)
{
    const Case cases[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {60, "1:00"},
        {65, "1:05"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36000, "10:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDuration(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(FormatDurationTest, TimesThatAreNoElapsedTimeShowZero)
{
    const double cases[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -0.5, -3600};
    for (const double seconds : cases)
        EXPECT_EQ(formatDuration(seconds).toStdString(), "0:00") << seconds;
}

TEST(FormatDurationTest, AHugeTimeStaysAWellFormedText)
{
    const QString text = formatDuration(1e300);
    EXPECT_TRUE(text.contains(QLatin1Char(':')));
    EXPECT_FALSE(text.startsWith(QLatin1Char('-')));
}

} // namespace
} // namespace murmurix::ui
