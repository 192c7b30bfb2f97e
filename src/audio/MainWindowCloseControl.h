#pragma once

namespace murmurix::audio {

/// The main window's close button, as the recorder needs it: closing the window while a
/// recording runs would hide the only controls that stop it. The window manager implements it.
/// Main thread.
class MainWindowCloseControl {
public:
    MainWindowCloseControl() = default;
    MainWindowCloseControl(const MainWindowCloseControl&) = delete;
    MainWindowCloseControl& operator=(const MainWindowCloseControl&) = delete;
    virtual ~MainWindowCloseControl() = default;

    /// True takes the close function away from the main window, false gives it back; nothing
    /// when there is no main window.
    virtual void setMainWindowCloseDisabled(bool disabled) = 0;
};

} // namespace murmurix::audio
