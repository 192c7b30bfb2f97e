import QtQuick
import QtQuick.Layouts
import Murmurix

// The profile card: the account's e-mail, "Settings" and "Log out". A focus scope that keeps the
// keys while it holds them: Tab goes round its rows, and Return reaches no button under it.
FocusScope {
    id: card

    readonly property ProfileMenuViewModel model: viewModel

    // A row was chosen; its action has run, and the card's owner closes the menu.
    signal chosen()

    implicitWidth: Math.max(220, rows.implicitWidth + 32)
    implicitHeight: rows.implicitHeight + 16
    transformOrigin: Item.TopRight

    ProfileMenuViewModel {
        id: viewModel
        services: DependencyContainer
        shell: Shell
    }

    Component.onCompleted: viewModel.appeared()
    Component.onDestruction: viewModel.disappeared()

    function focusFirstRow() {
        settingsRow.forceActiveFocus(Qt.TabFocusReason);
    }

    // The rows pass Tab round themselves (KeyNavigation); these answer while the card itself
    // holds the focus.
    Keys.onTabPressed: settingsRow.forceActiveFocus(Qt.TabFocusReason)
    Keys.onBacktabPressed: logOutRow.forceActiveFocus(Qt.BacktabFocusReason)
    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter

    NumberAnimation on opacity { from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
    NumberAnimation on scale { from: 0.6; to: 1; duration: 150; easing.type: Easing.OutCubic }

    // A soft shadow, about 10 wide, made of widening translucent rims.
    Repeater {
        model: 5
        Rectangle {
            required property int index
            anchors.fill: parent
            anchors.margins: -2 * (index + 1)
            radius: 16 + 2 * (index + 1)
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(0, 0, 0, 0.1 * Math.pow(1 - index / 5, 2) / 2)
        }
    }
    Rectangle {
        id: background
        anchors.fill: parent
        radius: 16
        color: Theme.dark ? Theme.cardBackground : Theme.windowBackground
    }

    ColumnLayout {
        id: rows
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 0

        ColumnLayout {
            Layout.preferredHeight: 44
            Layout.fillWidth: true
            spacing: 0

            Text {
                objectName: "profileEmail"
                text: viewModel.email
                font.pixelSize: TextStyle.body
                color: Theme.primaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: "Email"
                font.pixelSize: TextStyle.callout
                color: Theme.secondaryText
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            Layout.preferredHeight: 1
            color: Theme.border
        }

        CellButton {
            id: settingsRow
            objectName: "settingsRow"
            text: "Settings"
            textColor: Theme.primaryText
            KeyNavigation.tab: logOutRow
            KeyNavigation.backtab: logOutRow
            onClicked: {
                viewModel.settingsTapped();
                card.chosen();
            }
        }
        CellButton {
            id: logOutRow
            objectName: "logOutRow"
            text: "Log out"
            textColor: Theme.destructive
            KeyNavigation.tab: settingsRow
            KeyNavigation.backtab: settingsRow
            onClicked: {
                viewModel.logOut();
                card.chosen();
            }
        }
    }
}
