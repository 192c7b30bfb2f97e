import QtQuick
import Murmurix

// The onboarding window's root; it fills the window. A stand-in until the onboarding screens exist.
Item {
    Text {
        anchors.centerIn: parent
        text: "Welcome to Murmurix"
        font.pixelSize: TextStyle.title1
        color: Theme.primaryText
    }
}
