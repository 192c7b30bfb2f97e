import QtQuick
import Murmurix

// A short message over the view it fills, at its right edge and at its top or bottom. It shows
// while `presented` is true and says `expired()` `timer` seconds after it appeared; the owner
// then sets its flag, and so `presented`, back to false.
Item {
    id: toast

    property bool presented: false
    property int alignment: Qt.AlignTop
    property real timer: 2
    property string text
    property string iconName

    signal expired()

    readonly property bool atBottom: alignment === Qt.AlignBottom
    // The capsule overhangs its 40-high layout frame by 8 at the top, but never past its
    // window's edge, which would cut it: read as it shows, once the view is laid out.
    readonly property real shownY: atBottom ? height - 48 : (presented ? -topOverhang() : -8)
    readonly property real hiddenY: atBottom ? height : -48 - 8

    function topOverhang() {
        return Math.min(8, Math.max(0, toast.mapToItem(null, 0, 0).y))
    }

    ScheduledTimer {
        interval: Math.round(toast.timer * 1000)
        running: toast.presented
        onTriggered: toast.expired()
    }

    Item {
        id: capsule
        objectName: "toastCapsule"
        width: 344
        height: 48
        x: toast.width - 16 - width
        y: toast.presented ? toast.shownY : toast.hiddenY
        opacity: toast.presented ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }

        // A soft black shadow about 20 wide: stacked translucent plates, densest at the capsule.
        Repeater {
            model: 10
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -2 * (index + 1)
                radius: 16 + 2 * (index + 1)
                color: Qt.rgba(0, 0, 0, 0.04)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Theme.primaryButtonBackground
        }
        Row {
            anchors.fill: parent
            Item {
                visible: toast.iconName !== ""
                width: 48
                height: 48
                TintedImage {
                    anchors.centerIn: parent
                    name: toast.iconName
                    color: Theme.primaryButtonText
                    width: TextStyle.title2
                    height: TextStyle.title2
                }
            }
            Text {
                objectName: "toastText"
                width: capsule.width - x
                height: 48
                text: toast.text
                font.pixelSize: TextStyle.body
                color: Theme.primaryButtonText
                verticalAlignment: Text.AlignVCenter
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
