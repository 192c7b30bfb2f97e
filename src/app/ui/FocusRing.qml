import QtQuick
import Murmurix

// The ring that shows which control has the keyboard's focus, drawn 1 clear around the shape it
// surrounds: anchor it to that shape with margins -3, and give the shape's corner radius.
Rectangle {
    property real shapeRadius

    objectName: "focusRing"
    radius: shapeRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.primaryText
}
