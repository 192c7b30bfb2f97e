#pragma once

namespace murmurix::test {

/// Fails the running test on any Qt warning (QML warnings included), except the lines the
/// offscreen platform prints for each window opacity change (fades) and each raise.
void installWarningTrap();

} // namespace murmurix::test
