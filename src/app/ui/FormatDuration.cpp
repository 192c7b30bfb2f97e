#include "app/ui/FormatDuration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace murmurix::ui {

QString formatDuration(double seconds)
{
    // Converting NaN, infinities or values beyond int64 is undefined behaviour: never do it.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const double limit = double(std::numeric_limits<std::int64_t>::max() / 2);
    const std::int64_t s = std::int64_t(std::min(seconds, limit));
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
        static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
}

} // namespace murmurix::ui
