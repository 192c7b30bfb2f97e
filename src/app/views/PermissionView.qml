import QtQuick
import QtQuick.Layouts
import Murmurix

// The permission step: what is recorded, one row per capture with its state, and Continue once
// both are allowed.
Item {
    id: root

    property PermissionViewModel viewModel: PermissionViewModel {
        shell: Shell
    }

    implicitWidth: 434 + 48
    implicitHeight: column.implicitHeight + 48

    Component.onCompleted: viewModel.viewOpened()

    component PermissionRow: RowLayout {
        id: row
        property string label
        property string status
        property string enableText
        property string rowName
        // No sound server: no request can work, so the row says why instead.
        property bool serverMissing
        signal enableClicked()
        signal openSettingsClicked()

        Layout.fillWidth: true
        Layout.preferredHeight: 44

        Text {
            text: row.label
            font.pixelSize: TextStyle.body
            color: Theme.primaryText
        }
        Item { Layout.fillWidth: true }
        FitButton {
            objectName: row.rowName + "Enable"
            visible: row.status === "unknown" && !row.serverMissing
            text: row.enableText
            textColor: Theme.primaryText
            backgroundColor: Theme.accentBackground
            onClicked: row.enableClicked()
        }
        FitButton {
            objectName: row.rowName + "OpenSettings"
            visible: row.status === "denied" && !row.serverMissing
            text: "Open System Settings"
            textColor: Theme.primaryText
            backgroundColor: Theme.accentBackground
            onClicked: row.openSettingsClicked()
        }
        Text {
            objectName: row.rowName + "NoServer"
            visible: row.serverMissing
            text: "The sound server is not running"
            font.pixelSize: TextStyle.body
            color: Theme.secondaryText
            maximumLineCount: 1
        }
        Text {
            objectName: row.rowName + "Granted"
            visible: row.status === "authorized" && !row.serverMissing
            text: "❇️"
            // The mark is an emoji; text fonts draw its plain form.
            font.family: "Noto Color Emoji"
            font.pixelSize: TextStyle.body
            leftPadding: 16
            rightPadding: 16
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 32

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: "Let Murmurix record and transcribe your audio"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: TextStyle.largeTitle
                font.bold: true
                color: Theme.primaryText
            }
            Text {
                Layout.fillWidth: true
                text: "Murmurix captures and transcribes audio on your desktop. Only when you enable it."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: TextStyle.body
                color: Theme.secondaryText
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            PermissionRow {
                rowName: "microphone"
                serverMissing: !root.viewModel.soundServerRunning
                label: "Record my voice"
                status: root.viewModel.micStatus
                enableText: "Enable Microphone"
                onEnableClicked: root.viewModel.requestMicrophone()
                onOpenSettingsClicked: root.viewModel.openSystemSettings("microphone")
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }
            PermissionRow {
                rowName: "systemAudio"
                serverMissing: !root.viewModel.soundServerRunning
                label: "Record other people’s voices"
                status: root.viewModel.systemStatus
                enableText: "Enable System Audio"
                onEnableClicked: root.viewModel.requestSystemAudio()
                onOpenSettingsClicked: root.viewModel.openSystemSettings("system_audio")
            }
        }

        PrimaryButton {
            id: continueButton
            objectName: "continueButton"
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            text: "Continue"
            enabled: root.viewModel.canContinue
            onClicked: root.viewModel.continueTapped()
        }
    }

    // The screen's default button.
    DefaultButtonShortcut { button: continueButton }
}
