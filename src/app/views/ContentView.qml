import QtQuick
import Murmurix

// The main window's root: the profile button at the trailing end of the header, the recorder
// screen 375 wide below a divider, and the profile menu over everything while it is open.
Item {
    id: root

    readonly property ContentViewModel model: viewModel

    implicitWidth: 375
    implicitHeight: header.height + divider.height + recorder.implicitHeight

    ContentViewModel {
        id: viewModel
        services: DependencyContainer
        appState: Shell.appState
        shell: Shell
    }

    Component.onCompleted: viewModel.appeared()
    Component.onDestruction: viewModel.disappeared()

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        height: 44

        CircleButton {
            id: profileButton
            objectName: "profileButton"
            Accessible.name: "Profile"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 12
            text: viewModel.profileInitial
            onClicked: viewModel.toggleMenu()
        }
    }

    Rectangle {
        id: divider
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }

    RecorderView {
        id: recorder
        anchors.top: divider.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: implicitHeight
    }

    // While the menu is open a tap anywhere else only closes it.
    MouseArea {
        objectName: "menuBackdrop"
        anchors.fill: parent
        visible: viewModel.showMenu
        onClicked: viewModel.showMenu = false
    }

    Shortcut {
        sequence: "Escape"
        enabled: viewModel.showMenu
        onActivated: viewModel.showMenu = false
    }

    // While the menu is open the keys stay in it, as taps do: opened from the focused profile
    // button it focuses its first row, else the card itself. Closed, whether by a choice, Escape
    // or a tap outside, it hands the focus back to the control that held it before.
    Loader {
        id: menu

        property Item focusBefore: null

        anchors.top: divider.bottom
        anchors.topMargin: -24
        anchors.right: parent.right
        anchors.rightMargin: 16
        width: Math.min(implicitWidth, root.width - 16 - 24)
        active: viewModel.showMenu
        sourceComponent: ProfileMenuView {}
        onLoaded: {
            const focused = root.Window.activeFocusItem;
            focusBefore = focused && focused.activeFocusOnTab ? focused : null;
            const card = item as ProfileMenuView;
            card.chosen.connect(() => viewModel.showMenu = false);
            if (profileButton.activeFocus)
                card.focusFirstRow();
            else
                card.forceActiveFocus();
        }
        // `focus`, not `activeFocus`: Settings closes the menu after its window took the activation.
        onActiveChanged: if (!active && focus && focusBefore) focusBefore.forceActiveFocus(Qt.TabFocusReason)
    }
}
