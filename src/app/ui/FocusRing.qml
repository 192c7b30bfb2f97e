import QtQuick
import QtQuick.Templates as T
import Murmurix

// The ring that shows which control has the keyboard's focus, drawn 1 clear around the shape it
// surrounds: anchor it to that shape with margins -3, and give the shape's corner radius.
// It shows while its owner holds a focus that came from the keys. A focus that comes back by itself
// (the window is activated again, a popup closes, the control is enabled again) says nothing of
// the keys, so the ring keeps what it showed before; a click takes it away.
Rectangle {
    id: ring

    property T.Control owner
    property real shapeRadius
    property bool fromKeys: false

    objectName: "focusRing"
    visible: owner !== null && owner.activeFocus && fromKeys
    radius: shapeRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.primaryText

    Connections {
        target: ring.owner
        function onActiveFocusChanged() {
            if (!ring.owner.activeFocus)
                return;
            if (ring.owner.visualFocus)
                ring.fromKeys = true;
            else if (ring.owner.focusReason === Qt.MouseFocusReason)
                ring.fromKeys = false;
        }
    }
}
