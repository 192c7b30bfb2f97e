#pragma once

#include "platform/loginitem/LoginItemService.h"

#include <QString>

namespace murmurix::loginitem {

/// The login item as an XDG autostart entry, "murmurix.desktop" in the autostart folder of the
/// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
class XdgAutostartLoginItem final : public LoginItemService {
public:
    /// `executablePath` is the program the entry starts.
    explicit XdgAutostartLoginItem(QString executablePath);

    std::optional<LoginItemError> registerApp() override;
    std::optional<LoginItemError> unregisterApp() override;
    /// `enabled` while our entry exists and the desktop has not switched it off
    /// (Hidden=true or X-GNOME-Autostart-enabled=false); `notRegistered` otherwise.
    LoginItemStatus status() const override;

    /// The entry's full path for the current environment.
    static QString entryPath();

private:
    QString executablePath_;
};

} // namespace murmurix::loginitem
