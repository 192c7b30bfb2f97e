import QtQuick
import QtQuick.Controls.Basic

// The press feedback every button style shares: a fill at 0.3 opacity when disabled, 0.7 while
// pressed; the button shrinks to 0.95 while pressed. Styles decide where each applies.
// Tab reaches every button, Space and Return press it (Return goes to the window's default
// button only while no button has the focus); a ring just outside its shape (focusRadius is the
// shape's corner radius) shows that it has the keyboard's focus.
Button {
    id: control

    readonly property real feedbackOpacity: !enabled ? 0.3 : (down ? 0.7 : 1.0)
    readonly property real feedbackScale: enabled && down ? 0.95 : 1.0
    readonly property int springMs: 500
    property real focusRadius: 8

    padding: 0
    hoverEnabled: false
    focusPolicy: Qt.TabFocus

    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    // A button that goes away while it has the focus hands it on: a hidden button takes no keys.
    onVisibleChanged: if (!visible && activeFocus) nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)

    FocusRing {
        owner: control
        anchors.fill: parent
        anchors.margins: -3
        shapeRadius: control.focusRadius
    }
}
