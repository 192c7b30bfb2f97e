#pragma once

#include "app/shell/ActivationPolicy.h"
#include "app/shell/WindowManager.h"
#include "app/support/QmlTestShell.h"
#include "audio/PermissionManager.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include <QCoreApplication>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace murmurix::test {

/// A window manager with small roots of its own, fake permissions whose "became active" the
/// test triggers, and virtual time.
class WindowManagerFixture : public testing::Test {
protected:
    using Policy = shell::ActivationPolicy::Policy;
    using WindowType = shell::WindowType;

    static shell::WindowManager::Roots testRoots()
    {
        return {
            {WindowType::onboarding, "Item { objectName: 'onboardingRoot'; implicitWidth: 690; implicitHeight: 420 }"},
            {WindowType::main, "Rectangle { objectName: 'mainRoot'; implicitWidth: 375; implicitHeight: 300; color: Theme.cardBackground }"},
            {WindowType::settings, "Item { objectName: 'settingsRoot'; implicitWidth: 700; implicitHeight: 500 }"},
        };
    }

    /// Both permissions as given; onboarding as given; then the manager is made.
    void start(bool onboardingCompleted, bool permissionsGranted)
    {
        shell.defaults.setValue(shell::UserDefaults::hasCompletedOnboarding, onboardingCompleted);
        grantPermissions(permissionsGranted);
        permissions = std::make_unique<audio::PermissionManager>(
            capture, shell.scheduler, [this](const foundation::AnalyticsEvent&) { ++permissionEvents; },
            [this](QObject* receiver, std::function<void()> becameActive) {
                // The permissions are read off the main thread; wait (5 s at most) for the answer.
                activated = [this, becameActive = std::move(becameActive)] {
                    const int before = permissionEvents;
                    becameActive();
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (permissionEvents == before && std::chrono::steady_clock::now() < deadline)
                        QCoreApplication::sendPostedEvents();
                };
                return QObject::connect(receiver, &QObject::objectNameChanged, [] {});
            });
        manager = std::make_unique<shell::WindowManager>(
            shell.engine, shell.appState, *permissions, policy, shell.defaults, shell.scheduler, roots);
        shell.shell.setWindowManager(manager.get());
    }

    void grantPermissions(bool granted)
    {
        capture.setMicrophoneStatus(granted ? tcc::AuthorizationStatus::authorized : tcc::AuthorizationStatus::denied);
        capture.setSystemAudioPreflight(granted ? 0 : 1);
    }

    void advance(int ms) { shell.scheduler.advance(std::chrono::milliseconds(ms)); }

    QQuickWindow* window(WindowType type) const { return manager->window(type); }
    bool shown(WindowType type) const { return window(type) && window(type)->isVisible(); }

    void TearDown() override
    {
        manager.reset();
        // Windows that closed wait for a deferred delete: gone now, while the services their
        // screens show still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        permissions.reset();
    }

    QmlTestShell shell;
    /// The windows' roots; a test of the real screens sets WindowManager::defaultRoots().
    shell::WindowManager::Roots roots = testRoots();
    tcc::FakeCapturePermissions capture;
    std::function<void()> activated;
    int permissionEvents = 0;
    std::unique_ptr<audio::PermissionManager> permissions;
    shell::ActivationPolicy policy;
    std::unique_ptr<shell::WindowManager> manager;
};

} // namespace murmurix::test
