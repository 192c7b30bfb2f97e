/*
 * Registers four shots of the shared controls, written in plain QML with no preparation: buttons
 * in their normal, pressed and disabled states, two toasts, tinted icons and a transparent text
 * area over a card. None gives a size, so the renderer fits each window to its root's implicit
 * size and follows it as that changes. The roots draw their own theme background, so the same QML
 * serves both the light and the dark pass.
 */
#include "screenshot-renderer/Shot.h"

namespace murmurix::screenshots {
namespace {

// The buttons' height follows their column: its implicit height plus 32, the 16-pixel margins
// above and below. In the toasts shot both toasts fill the same rectangle, one at the default
// alignment with a short text and an icon, the other at the bottom with a text longer than its
// capsule.
const bool registered = addShots({
    {"toolkit", "buttons", R"(
Rectangle {
    color: Theme.windowBackground
    implicitWidth: 375
    implicitHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        PrimaryButton { text: "Start recording" }
        PrimaryButton { text: "Start recording"; down: true }
        PrimaryButton { text: "Continue"; enabled: false }
        RowLayout {
            spacing: 12
            CircleButton { text: "M" }
            CircleButton { iconName: "pause" }
            CircleButton { iconName: "xmark"; down: true }
            CircleButton { text: "M"; enabled: false }
            FitButton { text: "Retry" }
            FitButton { text: "Retry"; textColor: Theme.primaryButtonText; backgroundColor: Theme.primaryButtonBackground }
            FitButton { text: "Retry"; enabled: false }
        }
        CellButton { text: "Settings" }
        CellButton { text: "Log out"; textColor: Theme.destructive; rightIconName: "xmark" }
        CellButton { text: "Pressed"; rightIconName: "checkmark"; down: true }
    }
}
)"},
    {"toolkit", "toasts", R"(
Rectangle {
    color: Theme.cardBackground
    implicitWidth: 375
    implicitHeight: 240
    Toast { anchors.fill: parent; presented: true; text: "Sent to your iPhone"; iconName: "checkmark" }
    Toast {
        anchors.fill: parent
        presented: true
        alignment: Qt.AlignBottom
        text: "A message far too long to fit into the capsule of a toast"
    }
}
)"},
    {"toolkit", "images", R"(
Rectangle {
    color: Theme.windowBackground
    implicitWidth: 375
    implicitHeight: 96
    Row {
        anchors.centerIn: parent
        spacing: 16
        Repeater {
            model: ["MenuBarIcon", "pause", "xmark", "qrCode", "trash", "uploadError", "checkmark"]
            TintedImage { required property string modelData; name: modelData; color: Theme.primaryText; width: 32; height: 32 }
        }
    }
}
)"},
    {"toolkit", "text-area", R"(
Rectangle {
    color: Theme.cardBackground
    implicitWidth: 375
    implicitHeight: 120
    TransparentTextArea { anchors.fill: parent; anchors.margins: 16; text: "The card's colour shows through the text area." }
}
)"},
});

} // namespace
} // namespace murmurix::screenshots
