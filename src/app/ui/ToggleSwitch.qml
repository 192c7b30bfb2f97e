import QtQuick
import QtQuick.Controls.Basic
import Murmurix

// An on/off switch drawn from the theme: on is a filled track with its knob at the right, off an
// outlined track with a grey knob at the left, so the two differ at a glance in either
// appearance. Tab reaches it, Space flips it, and a ring shows its focus.
Switch {
    id: control

    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    padding: 0
    hoverEnabled: false
    focusPolicy: Qt.TabFocus

    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 28
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.primaryButtonBackground : Theme.secondaryButtonBackground
        border.width: control.checked ? 0 : 2
        border.color: Theme.secondaryText
        opacity: control.enabled ? 1 : 0.3

        Rectangle {
            readonly property real inset: control.checked ? 4 : 7
            x: control.checked ? parent.width - width - inset : inset
            y: (parent.height - height) / 2
            width: parent.height - 2 * inset
            height: width
            radius: width / 2
            color: control.checked ? Theme.primaryButtonText : Theme.secondaryText
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}

    FocusRing {
        owner: control
        anchors.fill: control.indicator
        anchors.margins: -3
        shapeRadius: control.indicator.height / 2
    }
}
