import QtQuick
import QtQuick.Layouts
import Murmurix

// The login step: the QR code the phone scans, a title and three cards saying what to do on the
// phone. Once signed in, onboarding finishes or moves on to the permission step.
ColumnLayout {
    id: root

    // The onboarding window's step and hand-over; absent when the screen stands alone.
    property OnboardingViewModel onboarding
    // Given, or made here; a screen made here signs in through the application's services.
    property LoginViewModel viewModel: ownModel
    readonly property bool hasCode: viewModel.hasQrCodeImage

    spacing: 0

    LoginViewModel {
        id: ownModel
    }
    Component.onCompleted: if (viewModel === ownModel) ownModel.services = DependencyContainer

    Connections {
        target: root.viewModel
        function onIsLoggedInChanged() {
            if (root.viewModel.isLoggedIn && root.onboarding)
                root.onboarding.loginSucceeded()
        }
    }

    Item {
        objectName: "qrArea"
        Layout.preferredWidth: 200
        Layout.preferredHeight: 200
        Layout.alignment: Qt.AlignHCenter

        // Scanners read dark modules on a light ground only: in the dark appearance the code
        // sits on a light plate.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.primaryText
            visible: Theme.dark
            opacity: code.opacity
        }
        QrCodeImage {
            id: code
            objectName: "qrCode"
            anchors.fill: parent
            anchors.margins: 16
            model: root.viewModel
            color: Theme.dark ? Theme.windowBackground : Theme.primaryText
            opacity: root.hasCode ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 300 } }
        }
        TintedImage {
            objectName: "qrPlaceholder"
            anchors.fill: parent
            anchors.margins: 16
            name: "qrCode"
            color: Theme.primaryText
            opacity: root.hasCode ? 0 : 1
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 300 } }

            Rectangle {
                objectName: "qrSpinnerGround"
                anchors.centerIn: parent
                width: 51
                height: 51
                color: Theme.windowBackground
            }
            Spinner {
                objectName: "qrSpinner"
                anchors.centerIn: parent
                color: Theme.primaryText
            }
        }
    }

    Text {
        objectName: "loginTitle"
        Layout.alignment: Qt.AlignHCenter
        text: root.hasCode ? "Log in to Murmurix by QR" : "To log in, you need to be connected to the internet"
        font.pixelSize: TextStyle.title2
        font.weight: Font.DemiBold
        color: Theme.primaryText
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    RowLayout {
        id: cards

        readonly property var texts: [
            { title: "Download & Open Murmurix", subtitle: "Then sign in or sign up in\nmobile app" },
            { title: "Find the scanner", subtitle: "Go to home screen > More >\nMac App > Scan QR code" },
            { title: "Sign in on Mac", subtitle: "Point your phone at this screen\nto confirm login" }
        ]
        readonly property real columnWidth: 190
        // The texts keep their own line breaks. One size for all three cards: the body size, or
        // the largest smaller one at which every line fits its card (the desktop's font decides).
        readonly property int textSize: Math.min(
            ViewHelpers.fittingPixelSize(texts.map(card => card.title), Qt.font({ bold: true }), columnWidth,
                                         TextStyle.body, TextStyle.caption),
            ViewHelpers.fittingPixelSize(texts.map(card => card.subtitle), Qt.font({ bold: false }), columnWidth,
                                         TextStyle.body, TextStyle.caption))

        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        spacing: 28

        Repeater {
            model: cards.texts.map(card => Object.assign({ textSize: cards.textSize, columnWidth: cards.columnWidth }, card))
            delegate: Rectangle {
                id: cardItem
                required property var modelData
                implicitWidth: modelData.columnWidth + card.anchors.leftMargin + card.anchors.rightMargin
                implicitHeight: card.implicitHeight + 32
                Layout.alignment: Qt.AlignVCenter
                radius: 12
                color: Theme.cardBackground

                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 16
                    anchors.bottomMargin: 16
                    spacing: 4

                    Text {
                        objectName: "loginCardTitle"
                        Layout.fillWidth: true
                        text: cardItem.modelData.title
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: cardItem.modelData.textSize
                        font.bold: true
                        color: Theme.primaryText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "loginCardSubtitle"
                        Layout.fillWidth: true
                        text: cardItem.modelData.subtitle
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: cardItem.modelData.textSize
                        color: Theme.primaryText
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
