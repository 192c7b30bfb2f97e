#pragma once

#include <QString>
#include <QStringList>

namespace murmurix::test {

/// Fails the running test on any Qt warning (QML warnings included), except the lines the
/// offscreen platform prints for each window opacity change (fades) and each raise.
void installWarningTrap();

/// Warnings seen while one lives, for tests that expect one; they then fail nothing.
class ExpectedWarnings {
public:
    ExpectedWarnings();
    ~ExpectedWarnings();
    QStringList seen() const;
};

} // namespace murmurix::test
