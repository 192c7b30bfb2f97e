/*
 * Registers the settings window's shots on a SettingsViewModel whose services are fakes: a
 * login-item fake, a feedback server that answers inside the call, an offline account, no e-mail
 * and dropped analytics. Each Settings object is parented to the shot's engine and publishes its
 * model as shotSettingsModel; preparations set the text, the launch-at-login switch or send
 * feedback before the content loads, while the focus shots act only once the window is shown.
 */
#include "screenshot-renderer/Shot.h"

#include "app/views/SettingsViewModel.h"
#include "platform/loginitem/FakeLoginItemService.h"

#include <QQmlContext>
#include <QQuickItem>

namespace murmurix::screenshots {
namespace {

/// A server that takes feedback and answers it at once, or fails it when told to.
class FeedbackServer final : public server::ApiServiceFeedback {
public:
    // Read on each send, so it must be set before sendFeedback is called.
    bool fail = false;

    void sendFeedback(const std::string&, const std::string&, const std::string&, const std::string&,
                      server::OnSuccess<server::JsonObject> onSuccess, server::OnFailure onFailure) override
    {
        // Either callback runs before sendFeedback returns, so the sent or failed state is in
        // place before the window first draws.
        if (fail)
            onFailure(server::ApiError::httpError(503, "unavailable"));
        else
            onSuccess(server::JsonObject::object());
    }
};

/// The settings window's view model on stand-ins, living as long as the shot's engine.
struct Settings : QObject {
    // The model is parented to this object and built in the body, after loginItem and server
    // exist, so the services it is given outlive it.
    explicit Settings(ShotContext& context) : QObject(&context.engine)
    {
        model = new app::SettingsViewModel(
            app::SettingsViewModel::Services{context.shell.userDefaults(), loginItem, server,
                                             [] { return server::Account::offline; },
                                             [] { return std::optional<std::string>(); },
                                             [](const foundation::AnalyticsEvent&) {}},
            this);
        // The name must match shotSettingsModel in settingsWindow.
        context.engine.rootContext()->setContextProperty("shotSettingsModel", model);
    }
    loginitem::FakeLoginItemService loginItem;
    FeedbackServer server;
    app::SettingsViewModel* model = nullptr;
};

const char* const settingsWindow = "SettingsView { anchors.fill: parent; viewModel: shotSettingsModel }";

const bool registered = addShots({
    {"settings", "empty", settingsWindow, {1024, 640}, [](ShotContext& context) { new Settings(context); }},
    {"settings", "typed-feedback", settingsWindow, {1024, 640},
     [](ShotContext& context) {
         auto* settings = new Settings(context);
         settings->model->setLaunchAtLogin(true);
         settings->model->setFeedbackText("The waveform could be a little taller.\nThanks for the app!");
     }},
    // Reached by Tab: the switch shows its focus ring.
    {"settings", "keyboard-focus", settingsWindow, {1024, 640}, [](ShotContext& context) { new Settings(context); },
     [](QQuickWindow& window, ShotContext&) {
         // If no item has this name nothing is focused and the picture shows no ring.
         if (auto* toggle = window.findChild<QQuickItem*>("betaSwitch"))
             toggle->forceActiveFocus(Qt::TabFocusReason);
     }},
    {"settings", "feedback-sent", settingsWindow, {1024, 640},
     [](ShotContext& context) {
         auto* settings = new Settings(context);
         settings->model->setFeedbackText("Thanks!");
         settings->model->sendFeedback();
     }},
    // Sent from the keyboard: the emptied editor has the keys back and shows its cursor.
    {"settings", "feedback-sent-keyboard-focus", settingsWindow, {1024, 640},
     [](ShotContext& context) { (new Settings(context))->model->setFeedbackText("Thanks!"); },
     [](QQuickWindow& window, ShotContext&) {
         if (auto* button = window.findChild<QQuickItem*>("sendFeedbackButton")) {
             // Focused first as Tab would, then clicked, so the sent state is reached as from the
             // keyboard; the click runs after the window is shown, when the button exists.
             button->forceActiveFocus(Qt::TabFocusReason);
             QMetaObject::invokeMethod(button, "clicked");
         }
     }},
    {"settings", "feedback-failed", settingsWindow, {1024, 640},
     [](ShotContext& context) {
         auto* settings = new Settings(context);
         // Set before the send, so its failure callback is the one that runs.
         settings->server.fail = true;
         settings->model->setFeedbackText("The upload stopped at 80 %.");
         settings->model->sendFeedback();
     }},
});

} // namespace
} // namespace murmurix::screenshots
