/*
 * Formats a byte count by dividing by 1024 while the value stays above 1024, up to the last unit,
 * then printing two decimals and the unit name.
 */
#include "foundation/Filesize.h"

#include <cstdio>

namespace murmurix::foundation {

std::string Filesize::text() const
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double x = double(raw);
    int unit = 0;
    if (raw > 1024) {
        x /= 1024;
        unit = 1;
        while (x > 1024.0 && unit < 8) {
            x /= 1024;
            ++unit;
        }
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%4.2f %s", x, units[unit]);
    return buffer;
}

} // namespace murmurix::foundation
