import QtQuick
import Murmurix

// A small button as wide as its label, in the caption style unless its font is set. Highlighted
// (the default answer of a question), its colours swap: filled with the text colour, so it stands
// out from the others.
StyledButton {
    id: control

    property color textColor: Theme.primaryText
    property color backgroundColor: Theme.secondaryButtonBackground

    font.pixelSize: TextStyle.caption
    font.weight: Font.Medium
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    scale: feedbackScale
    Behavior on scale { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }

    background: Rectangle {
        radius: 8
        color: control.highlighted ? control.textColor : control.backgroundColor
        opacity: control.feedbackOpacity
        Behavior on opacity { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.highlighted ? control.backgroundColor : control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
    }
}
