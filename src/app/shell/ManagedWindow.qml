import QtQuick
import Murmurix

// The frame of every window of the window manager: the theme's background, no title, Ctrl+Q.
// While `closeDisabled` is true a close request is refused.
Window {
    id: window

    property bool closeDisabled: false
    property bool movableByBackground: false

    title: ""
    color: Theme.windowBackground

    onClosing: (close) => { close.accepted = !window.closeDisabled }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
    DragHandler {
        enabled: window.movableByBackground
        target: null
        onActiveChanged: if (active) window.startSystemMove()
    }
}
