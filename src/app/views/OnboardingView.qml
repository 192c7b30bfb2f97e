import QtQuick
import Murmurix

// The onboarding window's root: the screen of the stored step, and nothing else. It fills the
// window, which is never smaller than the step's screen.
Item {
    id: root

    implicitWidth: step.implicitWidth
    implicitHeight: step.implicitHeight

    property OnboardingViewModel viewModel: OnboardingViewModel {
        shell: Shell
    }
    readonly property bool showsPermission: viewModel.currentStep === "permission"

    Loader {
        id: step
        objectName: "onboardingStep"
        anchors.centerIn: parent
        sourceComponent: root.showsPermission ? permissionStep : loginStep
        onLoaded: {
            if (item instanceof LoginView)
                item.onboarding = root.viewModel
        }
    }

    Component {
        id: loginStep
        LoginView {}
    }
    Component {
        id: permissionStep
        PermissionView {}
    }
}
