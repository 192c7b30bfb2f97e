import QtQuick
import QtQuick.Controls.Basic

// The press feedback every button style shares: a fill at 0.3 opacity when disabled, 0.7 while
// pressed; the button shrinks to 0.95 while pressed. Styles decide where each applies.
Button {
    id: control

    readonly property real feedbackOpacity: !enabled ? 0.3 : (down ? 0.7 : 1.0)
    readonly property real feedbackScale: enabled && down ? 0.95 : 1.0
    readonly property int springMs: 500

    padding: 0
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
}
