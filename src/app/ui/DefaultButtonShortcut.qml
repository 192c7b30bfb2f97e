import QtQuick
import QtQuick.Templates as T

// Return and Enter press a screen's default button while it can be pressed. A focused button
// takes Return itself first (StyledButton), so this answers only while no button has the focus.
// Where no control holds the focus, the pressed button takes it: the keys go on from there.
Shortcut {
    property T.AbstractButton button

    sequences: ["Return", "Enter"]
    enabled: button !== null && button.visible && button.enabled
    onActivated: {
        const focused = button.Window.activeFocusItem;
        if (!focused || !focused.activeFocusOnTab)
            button.forceActiveFocus(Qt.ShortcutFocusReason);
        button.clicked();
    }
}
