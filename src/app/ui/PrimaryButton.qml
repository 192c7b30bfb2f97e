import QtQuick
import QtQuick.Layouts
import Murmurix

// The large call to action: spans the width it is given, 48 high; only the fill fades.
StyledButton {
    id: control

    implicitHeight: 48
    implicitWidth: implicitContentWidth
    Layout.fillWidth: true
    scale: feedbackScale
    Behavior on scale { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }

    background: Rectangle {
        radius: 8
        color: Theme.primaryButtonBackground
        opacity: control.feedbackOpacity
        Behavior on opacity { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }
    }
    contentItem: Text {
        text: control.text
        font.pixelSize: TextStyle.body
        color: Theme.primaryButtonText
        leftPadding: 8
        rightPadding: 8
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
