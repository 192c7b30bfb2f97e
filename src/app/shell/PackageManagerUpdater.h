#pragma once

#include "app/shell/Updater.h"

#include <QString>

#include <functional>

namespace murmurix::shell {

/// The updater of a build installed by the system's package manager, which keeps it current:
/// nothing checks in the background, and a check asked for by the user says so.
class PackageManagerUpdater final : public Updater {
public:
    static inline const QString message = QStringLiteral("Murmurix is kept up to date by your system's package manager.");

    /// `tell` shows a short message to the user.
    explicit PackageManagerUpdater(std::function<void(const QString&)> tell) : tell_(std::move(tell)) {}

    void start() override {}
    void checkForUpdates() override { tell_(message); }

private:
    const std::function<void(const QString&)> tell_;
};

} // namespace murmurix::shell
