#pragma once

namespace murmurix::ui {

/// The two looks of the user interface.
enum class Appearance { light, dark };

} // namespace murmurix::ui
