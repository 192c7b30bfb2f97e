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

    // Escape closes the menu; the keyboard's focus goes back to the profile button when the
    // menu held it.
    Shortcut {
        sequence: "Escape"
        enabled: viewModel.showMenu
        onActivated: {
            const hadFocus = (menu.item as ProfileMenuView)?.activeFocus ?? false;
            viewModel.showMenu = false;
            if (hadFocus)
                profileButton.forceActiveFocus(Qt.TabFocusReason);
        }
    }

    Loader {
        id: menu
        anchors.top: divider.bottom
        anchors.topMargin: -24
        anchors.right: parent.right
        anchors.rightMargin: 16
        width: Math.min(implicitWidth, root.width - 16 - 24)
        active: viewModel.showMenu
        sourceComponent: ProfileMenuView {}
        // Opened from the keyboard, the menu takes the focus on its first row.
        onLoaded: if (profileButton.activeFocus) (item as ProfileMenuView).focusFirstRow()
    }
}
