/*
 * Drives the launch sequence and second launches through the activation policy, window manager and
 * updater. A user's update check is dropped until applicationDidFinishLaunching has started the
 * updater.
 */
#include "app/shell/AppDelegate.h"

#include "app/shell/ActivationPolicy.h"
#include "app/shell/Updater.h"
#include "app/shell/WindowManager.h"

namespace murmurix::shell {

AppDelegate::AppDelegate(WindowManager& windowManager, ActivationPolicy& policy, Updater& updater)
    : windowManager_(windowManager), policy_(policy), updater_(updater)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    policy_.set(ActivationPolicy::Policy::accessory);
    windowManager_.showMainOrOnboarding();
    updater_.start();
    // Set only after start() has returned, so checkForUpdates never reaches an updater that has
    // not started.
    updaterStarted_ = true;
}

void AppDelegate::applicationShouldHandleReopen()
{
    windowManager_.handleReopen();
}

void AppDelegate::checkForUpdates()
{
    if (updaterStarted_)
        updater_.checkForUpdates();
}

} // namespace murmurix::shell
