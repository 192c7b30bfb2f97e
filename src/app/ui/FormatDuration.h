#pragma once

#include <QString>

namespace murmurix::ui {

/// Elapsed time as "m:ss" below one hour and "h:mm:ss" from one hour on; fractions of a second
/// are cut off. A negative or non-finite time shows as "0:00".
QString formatDuration(double seconds);

} // namespace murmurix::ui
