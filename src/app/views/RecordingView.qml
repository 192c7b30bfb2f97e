import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Murmurix

// A running recording: its title, the waveform, the elapsed time against the limit, and discard,
// stop or resume, and pause.
ColumnLayout {
    id: root

    readonly property RecordingViewModel model: viewModel
    readonly property bool questionHasKeys: discardDialog.activeFocus

    spacing: 0

    RecordingViewModel {
        id: viewModel
        services: DependencyContainer
    }

    Component.onCompleted: viewModel.appeared()

    function focusStopButton() {
        stopOrResumeButton.forceActiveFocus(Qt.TabFocusReason);
    }

    Text {
        objectName: "recordingTitle"
        text: viewModel.title
        font.pixelSize: TextStyle.title2
        font.bold: true
        color: Theme.primaryText
        Layout.bottomMargin: 12
    }

    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true
        Layout.bottomMargin: 20

        RecordingWaveView {
            id: wave
            objectName: "waveform"
            services: DependencyContainer
            level: viewModel.currentAudioLevel
            paused: viewModel.isPaused
            Layout.fillWidth: true
            Layout.preferredHeight: 16
            Component.onCompleted: reset()
            onVisibleChanged: if (visible) reset()
        }
        FrameAnimation {
            running: wave.visible && viewModel.isRecording
            onTriggered: wave.frame()
        }

        DigitRow {
            objectName: "recordingTime"
            text: viewModel.timeText
            pixelSize: TextStyle.body
            color: Theme.secondaryText
        }
    }

    RowLayout {
        spacing: 20
        Layout.fillWidth: true

        Item {
            Layout.fillWidth: true
        }

        PlainButton {
            id: discardButton
            objectName: "discardButton"
            Accessible.name: "Discard recording"
            focusRadius: 4
            visible: opacity > 0
            opacity: viewModel.isPaused ? 0 : 1
            scale: viewModel.isPaused ? 0.7 : 1
            transformOrigin: Item.Right
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            implicitWidth: 24
            implicitHeight: 24
            contentItem: TintedImage {
                name: "xmark"
                color: Theme.primaryText
            }
            onClicked: viewModel.discardTapped()
        }

        PlainButton {
            id: stopOrResumeButton
            objectName: "stopOrResumeButton"
            Accessible.name: viewModel.isPaused ? "Resume recording" : "Stop recording"
            focusRadius: width / 2
            implicitWidth: 44
            implicitHeight: 44
            contentItem: Rectangle {
                radius: width / 2
                color: Theme.destructive

                Rectangle {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    // 30 on a 12-point square rounds it into a dot.
                    radius: viewModel.isPaused ? 6 : 2
                    color: "white"
                    Behavior on radius { NumberAnimation { duration: 500; easing.type: Easing.OutCubic } }
                }
            }
            onClicked: viewModel.stopOrResumeTapped()
        }

        PlainButton {
            objectName: "pauseButton"
            Accessible.name: "Pause recording"
            focusRadius: 4
            visible: opacity > 0
            opacity: viewModel.isPaused ? 0 : 1
            scale: viewModel.isPaused ? 0.7 : 1
            transformOrigin: Item.Left
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            implicitWidth: 24
            implicitHeight: 24
            contentItem: TintedImage {
                name: "pause"
                color: Theme.primaryText
            }
            // Paused, only resume is left: it takes the keys at once, not after the fade.
            onClicked: {
                if (activeFocus)
                    stopOrResumeButton.forceActiveFocus(Qt.TabFocusReason);
                viewModel.pauseTapped();
            }
        }

        Item {
            Layout.fillWidth: true
        }
    }

    Dialog {
        id: discardDialog
        objectName: "discardDialog"
        anchors.centerIn: T.Overlay.overlay
        width: 300
        padding: 16
        modal: true
        focus: true
        visible: viewModel.showDiscardAlert
        closePolicy: Popup.NoAutoClose

        // Asked, the default answer holds the focus and shows it; cancelled, the question gives the
        // focus back to where it was.
        property Item focusBefore: null
        onAboutToShow: focusBefore = root.Window.activeFocusItem
        onOpened: confirmButton.forceActiveFocus(Qt.TabFocusReason)
        onClosed: if (focusBefore) focusBefore.forceActiveFocus(Qt.TabFocusReason)

        // Return gives the default answer, Discard; Escape cancels.
        DefaultButtonShortcut { button: confirmButton }
        Shortcut {
            sequence: "Escape"
            enabled: discardDialog.visible
            onActivated: viewModel.cancelDiscard()
        }

        background: Rectangle {
            radius: 12
            color: Theme.windowBackground
            border.color: Theme.border
        }

        // The content is the dialog's child rather than its contentItem, so that its buttons can
        // be named: the default one takes the focus and Return.
        ColumnLayout {
            spacing: 12

            Text {
                text: "Discard recording"
                font.pixelSize: TextStyle.headline
                font.bold: true
                color: Theme.primaryText
            }
            Text {
                Layout.preferredWidth: discardDialog.width - 2 * discardDialog.padding
                text: viewModel.discardMessage
                font.pixelSize: TextStyle.body
                color: Theme.primaryText
                wrapMode: Text.WordWrap
            }
            RowLayout {
                spacing: 8
                Layout.alignment: Qt.AlignRight

                // On the card colour, the red of Discard reads in both appearances; filled with
                // it, Discard shows that it is the default.
                FitButton {
                    id: confirmButton
                    objectName: "discardConfirmButton"
                    highlighted: true
                    text: "Discard"
                    font.pixelSize: TextStyle.body
                    textColor: Theme.destructive
                    backgroundColor: Theme.cardBackground
                    onClicked: viewModel.confirmDiscard()
                }
                FitButton {
                    objectName: "discardCancelButton"
                    text: "Cancel"
                    font.pixelSize: TextStyle.body
                    textColor: Theme.primaryText
                    backgroundColor: Theme.cardBackground
                    onClicked: viewModel.cancelDiscard()
                }
            }
        }
    }
}
