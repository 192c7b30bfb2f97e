import QtQuick
import Murmurix

// The settings window's root; it fills the window. A stand-in until the settings screen exists.
Item {
    Text {
        anchors.centerIn: parent
        text: "Settings"
        font.pixelSize: TextStyle.title1
        color: Theme.primaryText
    }
}
