import QtQuick
import Murmurix

// A 32 x 32 disc holding one bold character or one of the images (iconName).
StyledButton {
    id: control

    property string iconName
    property real iconSize: 14

    implicitWidth: 32
    implicitHeight: 32
    focusRadius: width / 2
    scale: feedbackScale
    Behavior on scale { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }

    background: Rectangle {
        radius: width / 2
        color: Theme.secondaryButtonBackground
        opacity: control.feedbackOpacity
        Behavior on opacity { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }
    }
    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: control.iconName === ""
            text: control.text
            font.pixelSize: TextStyle.body
            font.bold: true
            color: Theme.primaryText
            maximumLineCount: 1
        }
        TintedImage {
            anchors.centerIn: parent
            visible: control.iconName !== ""
            name: control.iconName
            color: Theme.primaryText
            width: control.iconSize
            height: control.iconSize
        }
    }
}
