#pragma once

namespace murmurix::test {

/// Fails the running test on any Qt warning (QML warnings included), except the lines the
/// offscreen platform prints for each window opacity change (fades), each raise and each change
/// of a shown window's size limits.
void installWarningTrap();

} // namespace murmurix::test
