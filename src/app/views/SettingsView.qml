import QtQuick
import QtQuick.Layouts
import Murmurix

// The settings window's root: launch at login, the beta program, the how-to page and the
// feedback form, with the "Feedback sent" toast over them. It fills the window.
Item {
    id: root

    // Given, or made here on the application's services.
    property SettingsViewModel viewModel: ownModel

    implicitWidth: 600 + 100
    implicitHeight: column.implicitHeight + 100

    SettingsViewModel {
        id: ownModel
    }
    Component.onCompleted: {
        if (viewModel === ownModel) {
            ownModel.shell = Shell
            ownModel.services = DependencyContainer
        }
        viewModel.viewOpened()
    }
    Component.onDestruction: viewModel.viewClosed()

    component SettingRow: RowLayout {
        id: row
        property string title
        property string caption
        property alias checked: toggle.checked
        property alias toggleName: toggle.objectName
        signal toggled(bool on)

        Layout.fillWidth: true
        Layout.preferredHeight: 44

        ColumnLayout {
            spacing: 4
            Text {
                text: row.title
                font.pixelSize: TextStyle.body
                color: Theme.primaryText
            }
            Text {
                text: row.caption
                font.pixelSize: TextStyle.caption
                color: Theme.secondaryText
            }
        }
        Item { Layout.fillWidth: true }
        ToggleSwitch {
            id: toggle
            Accessible.name: row.title
            onToggled: row.toggled(checked)
        }
    }

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.margins: 50
        width: 600
        spacing: 8

        Text {
            Layout.bottomMargin: 12
            text: "Settings"
            font.pixelSize: TextStyle.largeTitle
            font.bold: true
            color: Theme.primaryText
        }
        SettingRow {
            title: "Open Murmurix when you log in"
            caption: "Murmurix will open automatically when you log in"
            toggleName: "launchAtLoginSwitch"
            checked: root.viewModel.launchAtLogin
            onToggled: on => root.viewModel.launchAtLogin = on
        }
        SettingRow {
            title: "Join our beta program"
            caption: "Test drive new features and help us catch issues early."
            toggleName: "betaSwitch"
            checked: root.viewModel.isBetaUser
            onToggled: on => root.viewModel.isBetaUser = on
        }
        CellButton {
            objectName: "howToButton"
            text: "How to use Murmurix"
            rightIconName: "chevronRight"
            onClicked: root.viewModel.openHowTo()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.bottomMargin: 20
            spacing: 20

            ColumnLayout {
                spacing: 4
                Text {
                    text: "Send us feedback"
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.primaryText
                }
                Text {
                    text: "Help us be better"
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 130
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.border
                clip: true

                Text {
                    x: 16
                    y: 16
                    visible: editor.text.length === 0
                    text: "Write something"
                    font.pixelSize: TextStyle.body
                    color: Theme.secondaryText
                }
                TransparentTextArea {
                    id: editor
                    objectName: "feedbackEditor"
                    anchors.fill: parent
                    topPadding: 16
                    bottomPadding: 16
                    leftPadding: 12
                    rightPadding: 12
                    readOnly: root.viewModel.isSending
                    text: root.viewModel.feedbackText
                    onTextChanged: root.viewModel.feedbackText = text
                }
            }
            Text {
                objectName: "feedbackError"
                visible: root.viewModel.feedbackError !== ""
                text: root.viewModel.feedbackError
                font.pixelSize: TextStyle.callout
                color: Theme.destructive
            }
            PrimaryButton {
                id: sendButton
                objectName: "sendFeedbackButton"
                text: "Send Feedback"
                enabled: root.viewModel.canSendFeedback
                onClicked: root.viewModel.sendFeedback()
                // Sent, the editor is emptied and there is nothing left to send: the keys go back
                // to the editor, to write more. While a send is in flight the button keeps them,
                // to take them again when a failure enables it for another try.
                onEnabledChanged: {
                    if (!enabled && focus && !root.viewModel.isSending)
                        editor.forceActiveFocus(Qt.TabFocusReason);
                }
            }
        }
    }

    // Return presses the window's default button (in the editor it starts a new line); Escape
    // closes the window.
    DefaultButtonShortcut { button: sendButton }
    Shortcut {
        sequence: "Escape"
        onActivated: root.Window.window.close()
    }

    Toast {
        objectName: "feedbackToast"
        anchors.fill: parent
        presented: root.viewModel.showToast
        alignment: Qt.AlignTop
        timer: 2
        text: "Feedback sent"
        iconName: "checkmark"
        onExpired: root.viewModel.showToast = false
    }
}
