import QtQuick
import Murmurix

// The main window's root: 375 wide; the window takes its size from this root's implicit size.
// A stand-in until the recorder screen exists.
Item {
    implicitWidth: 375
    implicitHeight: 520

    Text {
        anchors.centerIn: parent
        text: "Murmurix"
        font.pixelSize: TextStyle.title2
        color: Theme.primaryText
    }
}
