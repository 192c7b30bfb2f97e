import QtQuick
import QtQuick.Templates as T

// Return and Enter press a screen's default button while it can be pressed. A focused button
// takes Return itself first (StyledButton), so this answers only while no button has the focus.
Shortcut {
    property T.AbstractButton button

    sequences: ["Return", "Enter"]
    enabled: button !== null && button.visible && button.enabled
    onActivated: button.clicked()
}
