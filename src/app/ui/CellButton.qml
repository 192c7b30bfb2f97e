import QtQuick
import QtQuick.Layouts
import Murmurix

// A full-width row as in a menu, 44 high and clickable across its whole width. Only the label
// fades and shrinks; the right icon stays as it is.
StyledButton {
    id: control

    property string rightIconName
    property color textColor: Theme.primaryText

    implicitHeight: 44
    implicitWidth: implicitContentWidth
    Layout.fillWidth: true
    font.pixelSize: TextStyle.body

    background: Item {}
    contentItem: RowLayout {
        spacing: 8

        Text {
            text: control.text
            font: control.font
            color: control.textColor
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.maximumWidth: control.availableWidth - (control.rightIconName !== "" ? 16 + 8 : 0)
            opacity: control.feedbackOpacity
            scale: control.feedbackScale
            Behavior on opacity { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: control.springMs; easing.type: Easing.OutCubic } }
        }
        Item { Layout.fillWidth: true }
        TintedImage {
            visible: control.rightIconName !== ""
            name: control.rightIconName
            color: control.textColor
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
    }
}
