import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Murmurix

// The main window's content below its header: the recording screen while recording, else the
// upload queue or the empty state above "Start recording", and three toasts over every face.
Item {
    id: root

    readonly property RecorderViewModel model: viewModel

    implicitWidth: 375
    implicitHeight: content.implicitHeight + 32

    RecorderViewModel {
        id: viewModel
        services: DependencyContainer
    }

    Component.onCompleted: viewModel.appeared()
    Component.onDestruction: viewModel.disappeared()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        // The keyboard's focus follows the face: a recording started from a focused Start goes on
        // to its stop button, and one that ends with the focus on its controls or its discard
        // question hands it to Start.
        Loader {
            id: recordingFace

            // Kept here: a face on its way out no longer updates its bindings, and its question,
            // shown over the window until it is deleted, may still hold the keys.
            property bool questionHasKeys: false

            Layout.fillWidth: true
            active: viewModel.face === RecorderViewModel.Recording
            visible: active
            sourceComponent: RecordingView {}
            onLoaded: if (startButton.focus) (item as RecordingView).focusStopButton()
            onActiveChanged: {
                if (!active && (activeFocus || questionHasKeys))
                    startButton.forceActiveFocus(Qt.TabFocusReason);
                questionHasKeys = false;
            }

            Connections {
                target: recordingFace.item as RecordingView
                function onQuestionHasKeysChanged() {
                    recordingFace.questionHasKeys = (recordingFace.item as RecordingView).questionHasKeys;
                }
            }
        }

        ColumnLayout {
            objectName: "emptyState"
            visible: viewModel.face === RecorderViewModel.Empty
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Record here, read on your phone"
                    font.pixelSize: TextStyle.title2
                    font.bold: true
                    color: Theme.primaryText
                }
                Text {
                    Layout.fillWidth: true
                    text: "Murmurix captures your desktop audio and syncs the transcript directly to your mobile app"
                    font.pixelSize: TextStyle.body
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            Item {
                Layout.preferredHeight: 24
            }
        }

        ColumnLayout {
            objectName: "uploadQueue"
            visible: viewModel.face === RecorderViewModel.Queue
            Layout.fillWidth: true
            spacing: 8

            Text {
                text: "Waiting for upload"
                font.pixelSize: TextStyle.title2
                font.bold: true
                color: Theme.primaryText
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                Layout.bottomMargin: 14
                spacing: 0

                Item {
                    Layout.preferredWidth: 48
                    Layout.fillHeight: true

                    TintedImage {
                        objectName: "uploadErrorIcon"
                        anchors.centerIn: parent
                        visible: viewModel.isQueuePaused
                        name: "uploadError"
                        color: Theme.primaryText
                        width: TextStyle.title2
                        height: TextStyle.title2
                    }
                    BusyIndicator {
                        objectName: "uploadSpinner"
                        anchors.centerIn: parent
                        visible: !viewModel.isQueuePaused
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                        padding: 0
                        palette.dark: Theme.primaryText
                    }
                }

                ColumnLayout {
                    spacing: 0

                    Text {
                        objectName: "uploadStatusTitle"
                        text: viewModel.statusTitle
                        font.pixelSize: TextStyle.body
                        color: Theme.primaryText
                    }
                    Text {
                        objectName: "uploadCount"
                        text: viewModel.queueCountText
                        font.pixelSize: TextStyle.body
                        color: Theme.secondaryText
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                PlainButton {
                    objectName: "removeUploadButton"
                    Accessible.name: "Remove recording"
                    focusRadius: 4
                    visible: viewModel.showTrash
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitWidth: TextStyle.title2
                    implicitHeight: TextStyle.title2
                    contentItem: TintedImage {
                        name: "trash"
                        color: Theme.primaryText
                    }
                    onClicked: viewModel.removeTapped(viewModel.failedItemId)
                }

                FitButton {
                    objectName: "retryButton"
                    visible: viewModel.isQueuePaused
                    text: "Retry"
                    textColor: Theme.primaryText
                    backgroundColor: Theme.secondaryButtonBackground
                    onClicked: viewModel.retryTapped()
                }
            }
        }

        // Why the last start or recording failed, until the next start.
        Text {
            objectName: "recordingError"
            visible: text !== "" && viewModel.face !== RecorderViewModel.Recording
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: viewModel.errorMessage
            font.pixelSize: TextStyle.body
            color: Theme.primaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        PrimaryButton {
            id: startButton
            objectName: "startRecordingButton"
            visible: viewModel.face !== RecorderViewModel.Recording
            enabled: !viewModel.startPending
            text: "Start recording"
            Layout.bottomMargin: 8
            onClicked: viewModel.startRecording()
        }
        // The screen's default button.
        DefaultButtonShortcut { button: startButton }
    }

    Toast {
        anchors.fill: parent
        text: "Discarded"
        iconName: "checkmark"
        presented: viewModel.showDiscardToast
        onExpired: viewModel.showDiscardToast = false
    }
    Toast {
        anchors.fill: parent
        text: "Sent to your iPhone"
        iconName: "checkmark"
        presented: viewModel.showSaveToast
        onExpired: viewModel.showSaveToast = false
    }
    Toast {
        anchors.fill: parent
        text: "Record at least " + 3 + " seconds"
        iconName: "checkmark"
        presented: viewModel.showTooShortToast
        onExpired: viewModel.showTooShortToast = false
    }
}
