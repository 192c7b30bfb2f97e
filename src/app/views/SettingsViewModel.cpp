/*
 * Backs the settings window once it has a Services bundle, which is either passed to the
 * constructor or assembled once QML has set both the container and the shell. The switches mirror
 * the user defaults. Each setter stores the new value and emits its signal only on a real change.
 * canSendFeedback is derived from the services, the sending flag and the text, so every setter
 * that touches one of these compares it before and after and signals only when it flips.
 * sendFeedback hands two callbacks to the API service; they can outlive the view model, so they
 * reach it only through a guarded pointer.
 */
#include "app/views/SettingsViewModel.h"

#include "app/shell/DependencyContainer.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "foundation/analytics/AnalyticsManager.h"
#include "platform/loginitem/XdgAutostartLoginItem.h"
#include "server/account/AccountManager.h"
#include "server/api/ApiServiceBase.h"
#include "app/ui/ViewHelpers.h"
#include "foundation/Debug.h"
#include "server/upload/AnalyticsUploadEvents.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QPointer>
#include <QTextBoundaryFinder>


namespace murmurix::app {

using foundation::AnalyticsEvent;

SettingsViewModel::SettingsViewModel(QObject* parent) : QObject(parent) {}

SettingsViewModel::SettingsViewModel(Services services, QObject* parent) : QObject(parent)
{
    start(std::move(services));
}

void SettingsViewModel::setServices(shell::DependencyContainer* services)
{
    // The first non-null container is kept; later or null values are ignored, and starting waits
    // until the shell is there too.
    if (container_ || !services) {
        return;
    }
    container_ = services;
    emit servicesChanged();
    startFromQml();
}

void SettingsViewModel::setShell(shell::Shell* shell)
{
    if (shell_ || !shell) {
        return;
    }
    shell_ = shell;
    emit shellChanged();
    startFromQml();
}

void SettingsViewModel::startFromQml()
{
    if (!container_ || !shell_) {
        return;
    }
    shell::DependencyContainer* container = container_;
    // The view model owns this login item, so the reference stored in Services stays valid as long
    // as the view model does.
    ownLoginItem_ = std::make_unique<loginitem::XdgAutostartLoginItem>(QCoreApplication::applicationFilePath());
    // The lambdas capture the container pointer and read the account and the tracker on every
    // call, so the container must outlive this object.
    start(Services{shell_->userDefaults(), *ownLoginItem_, container->apiService(),
                   [container] { return container->accountManager().account(); },
                   [] { return foundation::AnalyticsManager::userId(); },
                   [container](const AnalyticsEvent& event) { container->track(event); }});
}

void SettingsViewModel::start(Services services)
{
    services_.emplace(std::move(services));
    const bool launchAtLogin = services_->defaults.boolValue(shell::UserDefaults::launchAtLogin);
    const bool isBetaUser = services_->defaults.boolValue(shell::UserDefaults::isBetaUser);
    // Signals fire only where the stored value differs from the current field, so a fresh instance
    // whose stored switches are off emits nothing.
    if (launchAtLogin != launchAtLogin_) {
        launchAtLogin_ = launchAtLogin;
        emit launchAtLoginChanged();
    }
    if (isBetaUser != isBetaUser_) {
        isBetaUser_ = isBetaUser;
        emit isBetaUserChanged();
    }
}

void SettingsViewModel::setLaunchAtLogin(bool enabled)
{
    // Before start, or with an unchanged value, this does nothing and tracks nothing.
    if (!services_ || enabled == launchAtLogin_) {
        return;
    }
    launchAtLogin_ = enabled;
    services_->defaults.setValue(shell::UserDefaults::launchAtLogin, enabled);
    emit launchAtLoginChanged();

    services_->track(AnalyticsEvent::settingsWindowAutoStartToggled(enabled));
    // A failure shows in the status read below; the switch then follows it.
    if (enabled) {
        services_->loginItem.registerApp();
    } else {
        services_->loginItem.unregisterApp();
    }
    // This recursive call settles the switch on the real status. Example: enabling when
    // registration does not take leaves the status not enabled. The call stores false, tracks a
    // toggle to false and unregisters. Its own nested call then sees an equal value and stops.
    setLaunchAtLogin(services_->loginItem.status() == loginitem::LoginItemStatus::enabled);
}

void SettingsViewModel::setIsBetaUser(bool isBetaUser)
{
    if (!services_ || isBetaUser == isBetaUser_) {
        return;
    }
    isBetaUser_ = isBetaUser;
    services_->defaults.setValue(shell::UserDefaults::isBetaUser, isBetaUser);
    emit isBetaUserChanged();
    services_->track(AnalyticsEvent::settingsWindowBetaToggleChanged(isBetaUser));
}

void SettingsViewModel::setFeedbackText(const QString& text)
{
    if (text == feedbackText_) {
        return;
    }
    // Taken before the change so a flip can be detected: going from "" to "hi" turns sending from
    // impossible to possible.
    const bool couldSend = canSendFeedback();
    feedbackText_ = text;
    emit feedbackTextChanged();
    if (canSendFeedback() != couldSend) {
        emit canSendFeedbackChanged();
    }
}

bool SettingsViewModel::canSendFeedback() const
{
    // Trimming means text of only spaces or newlines cannot be sent.
    return services_ && !isSending_ && !feedbackText_.trimmed().isEmpty();
}

void SettingsViewModel::setShowToast(bool show)
{
    if (show != showToast_) {
        showToast_ = show;
        emit showToastChanged();
    }
}

void SettingsViewModel::sendFeedback()
{
    if (!canSendFeedback()) {
        return;
    }
    // Sending blocks canSendFeedback, so repeated calls return early until a callback clears the
    // flag.
    setIsSending(true);
    setFeedbackError({});

    // Taken by value before the request, so the callbacks can report it even if the view model is
    // gone.
    const std::int64_t textLength = characterCount(feedbackText_);
    const server::Account account = services_->account();
    const std::string email = account.email.value_or("");
    const bool hasEmail = !email.empty();
    const std::string info = feedbackInfo(foundation::AppInfo::shared(), QLocale().name().toStdString(),
                                          services_->analyticsUserId());

    // The guarded pointer becomes null if the view model is deleted. The tracker is copied so
    // events are still sent in that case.
    QPointer<SettingsViewModel> self(this);
    const Track track = services_->track;
    services_->api.sendFeedback(
        account.id, email, feedbackText_.toStdString(), info,
        [self, track, textLength, hasEmail](const server::JsonObject&) {
            // The success event is tracked before the liveness check, so it is recorded even after
            // the window is gone.
            track(AnalyticsEvent::settingsWindowFeedbackSent(true, textLength, hasEmail));
            if (!self) {
                return;
            }
            self->setIsSending(false);
            self->setShowToast(true);
            self->setFeedbackText({});
        },
        [self, track, textLength, hasEmail](const server::ApiError& error) {
            foundation::Debug::shared().print(error.debugDescription());
            track(AnalyticsEvent::settingsWindowFeedbackSent(false, textLength, hasEmail));
            const auto reason = server::AnalyticsUploadEvents::analyticsError(server::ServiceError(error));
            track(AnalyticsEvent::settingsWindowFeedbackSendFailed(
                reason, self ? characterCount(self->feedbackText_) : textLength));
            if (!self) {
                return;
            }
            self->setIsSending(false);
            // The text is left in place so the user can retry.
            self->setFeedbackError(QStringLiteral("Your feedback could not be sent. Please try again."));
        });
}

void SettingsViewModel::openHowTo()
{
    QDesktopServices::openUrl(ui::faqUrl());
    if (services_) {
        services_->track(AnalyticsEvent::settingsWindowHowToUseClicked());
    }
}

void SettingsViewModel::viewOpened()
{
    if (services_) {
        services_->track(AnalyticsEvent::settingsWindowOpened());
    }
}

void SettingsViewModel::viewClosed()
{
    if (services_) {
        services_->track(AnalyticsEvent::settingsWindowClosed());
    }
}

std::string SettingsViewModel::feedbackInfo(const foundation::AppInfo& app, const std::string& locale,
                                            const std::optional<std::string>& userId)
{
    // With no analytics user id the line reads "uid:-", and the info always ends with
    // "src:settings".
    return "app:" + app.version + "\nios:" + app.osVersion + "\ndevice:" + app.model + "\nlocale:" + locale +
           "\nuid:" + userId.value_or("-") + "\nsrc:settings";
}

std::int64_t SettingsViewModel::characterCount(const QString& text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    std::int64_t count = 0;
    // Each boundary past the start ends one grapheme cluster, so an "e" followed by a combining
    // accent counts as 1; empty text gives 0.
    while (graphemes.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

void SettingsViewModel::setIsSending(bool sending)
{
    if (sending == isSending_) {
        return;
    }
    // Same before-and-after comparison as in setFeedbackText: clearing the flag re-enables sending
    // only when the text is not blank.
    const bool couldSend = canSendFeedback();
    isSending_ = sending;
    emit isSendingChanged();
    if (canSendFeedback() != couldSend) {
        emit canSendFeedbackChanged();
    }
}

void SettingsViewModel::setFeedbackError(QString error)
{
    if (error != feedbackError_) {
        feedbackError_ = std::move(error);
        emit feedbackErrorChanged();
    }
}

} // namespace murmurix::app
