import QtQuick

// A button without chrome: only its content item is drawn (an image or a shape).
StyledButton {
    horizontalPadding: 0
    background: Item {}
}
