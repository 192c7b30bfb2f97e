// The main window's states, each on fake services in virtual time.
#include "app/support/FakeServices.h"
#include "app/views/ContentViewModel.h"
#include "app/views/RecordingViewModel.h"
#include "app/views/RecordingWaveView.h"
#include "audio/AudioRecorder.h"
#include "screenshot-renderer/Shot.h"
#include "server/upload/ThreadsUploadManager.h"

#include <QQuickItem>

#include <cmath>
#include <fstream>

namespace murmurix::screenshots {
namespace {

using namespace std::chrono_literals;
using Answer = http::FakeHttpClient::Answer;

/// Keeps a shot's services as long as its engine.
class ServicesHolder : public QObject {
public:
    ServicesHolder(runtime::VirtualScheduler& scheduler, QObject* engine)
        : QObject(engine), services(std::make_unique<test::FakeServices>(&scheduler))
    {
    }
    std::unique_ptr<test::FakeServices> services;
};

/// The services of the shot being rendered.
test::FakeServices* current = nullptr;

/// Fake services attached to the shot's engine; `signedIn` puts a signed-in account in the keyring,
/// whose server record has an e-mail address unless `withoutEmail`.
test::FakeServices& servicesFor(ShotContext& context, bool signedIn = true, bool withoutEmail = false)
{
    auto* holder = new ServicesHolder(context.scheduler, &context.engine);
    test::FakeServices& fake = *holder->services;
    current = &fake;
    if (signedIn)
        fake.signIn();
    if (withoutEmail) {
        // Every fetch the shot makes, the first and those after a token refresh.
        for (int i = 0; i < 5; ++i)
            fake.fault("/v2/account",
                       Answer::json(200, nlohmann::json{{"id", test::FakeServices::accountId}, {"kind", "user"}}.dump()));
    }
    shell::DependencyContainer::attach(context.engine, [&fake]() -> shell::DependencyContainer& { return fake.container(); });
    fake.container();
    fake.settle();
    return fake;
}

void queueRecordings(test::FakeServices& fake, int count)
{
    for (int i = 0; i < count; ++i) {
        foundation::StoragePath path = fake.files.makePath(std::nullopt, "ogg");
        std::ofstream(*fake.files.fullPath(path)) << "recording";
        fake.container().uploadManager().enqueue(audio::AudioTrack::make(12.0, path));
        fake.advance(1s);
    }
}

/// A recording that has run for `length`.
void record(test::FakeServices& fake, std::chrono::milliseconds length)
{
    fake.container().audioRecorder().startRecording();
    fake.settle();
    fake.advance(length);
}

/// A waveform of a voice rising and falling for about seven seconds.
void fillWaveform(QQuickWindow& window, ShotContext& context)
{
    auto* wave = window.findChild<views::RecordingWaveView*>();
    if (!wave)
        return;
    for (int i = 0; i < 100; ++i) {
        const double level = 0.05 * (1 + std::sin(i * 0.35)) * (0.6 + 0.4 * std::sin(i * 0.07));
        wave->setLevel(float(level));
        context.scheduler.advance(67ms);
        wave->frame();
    }
}

/// Gives the item named `name` the focus as the Tab key would.
void tabFocus(QQuickWindow& window, const char* name)
{
    if (auto* item = window.findChild<QQuickItem*>(name))
        item->forceActiveFocus(Qt::TabFocusReason);
}

/// Presses the item named `name` from the keyboard: focused by Tab first, as Space would find it.
void pressByKeyboard(QQuickWindow& window, const char* name)
{
    tabFocus(window, name);
    if (auto* item = window.findChild<QQuickItem*>(name))
        QMetaObject::invokeMethod(item, "clicked");
}

template <typename ViewModel>
ViewModel* viewModel(QQuickWindow& window)
{
    return window.findChild<ViewModel*>();
}

const bool registered = addShots({
    {"main", "empty", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); }},
    {"main", "waiting-signed-out", "ContentView {}", {},
     [](ShotContext& c) { queueRecordings(servicesFor(c, false), 2); }},
    {"main", "uploading", "ContentView {}", {},
     [](ShotContext& c) {
         test::FakeServices& fake = servicesFor(c);
         fake.fault("/sign-upload", Answer::hang());
         queueRecordings(fake, 3);
     }},
    {"main", "retry", "ContentView {}", {},
     [](ShotContext& c) {
         test::FakeServices& fake = servicesFor(c);
         fake.fault("/sign-upload", Answer::json(500, "{}"));
         queueRecordings(fake, 3);
     }},
    {"main", "retries-used-up", "ContentView {}", {},
     [](ShotContext& c) {
         test::FakeServices& fake = servicesFor(c);
         for (int i = 0; i < 3; ++i)
             fake.fault("/sign-upload", Answer::json(500, "{}"));
         queueRecordings(fake, 3);
         for (int i = 0; i < 2; ++i) {
             fake.container().uploadManager().resume();
             fake.settle();
         }
     }},
    {"main", "recording", "ContentView {}", {}, [](ShotContext& c) { record(servicesFor(c), 58s); },
     fillWaveform},
    {"main", "recording-paused", "ContentView {}", {},
     [](ShotContext& c) { record(servicesFor(c), 58s); },
     [](QQuickWindow& window, ShotContext& c) {
         fillWaveform(window, c);
         viewModel<views::RecordingViewModel>(window)->pauseTapped();
     }},
    {"main", "discard-dialog", "ContentView {}", {}, [](ShotContext& c) { record(servicesFor(c), 58s); },
     [](QQuickWindow& window, ShotContext& c) {
         fillWaveform(window, c);
         viewModel<views::RecordingViewModel>(window)->discardTapped();
     }},
    {"main", "toast-discarded", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow&, ShotContext&) { current->container().audioRecorder().setShowDiscardToast(true); }},
    {"main", "toast-sent", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow&, ShotContext&) { current->container().uploadManager().setShowSaveToast(true); }},
    // A stop that came too early: the too-short toast lies over "Discarded".
    {"main", "toast-too-short", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow&, ShotContext&) {
         audio::AudioRecorder& recorder = current->container().audioRecorder();
         recorder.setShowDiscardToast(true);
         recorder.setShowTooShortToast(true);
     }},
    // No sound server: the start fails and says why above the button.
    {"main", "start-failed", "ContentView {}", {},
     [](ShotContext& c) {
         test::FakeServices& fake = servicesFor(c);
         fake.hardware.stopServer();
         fake.container().audioRecorder().startRecording();
         fake.settle();
     }},
    // The sound server went away during a recording: what was recorded waits for its upload.
    {"main", "recording-failed", "ContentView {}", {},
     [](ShotContext& c) {
         test::FakeServices& fake = servicesFor(c, false);
         fake.container().audioRecorder().startRecording();
         fake.settle();
         const audio::AudioCaptureManager& capture = fake.container().audioCapture();
         for (int i = 0; i < 150; ++i) {
             fake.hardware.deliverCycles(capture.systemTap().aggregateDeviceID(), 1, 960);
             fake.hardware.deliverCycles(capture.micTap().inputDeviceID(), 1, 960);
             fake.advance(20ms);
         }
         fake.hardware.stopServer();
         fake.settle(); // the capture reports it, the recorder stops
         fake.advance(1s);
     }},
    {"main", "profile-menu", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow& window, ShotContext&) { viewModel<views::ContentViewModel>(window)->setShowMenu(true); }},
    {"main", "profile-menu-no-email", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c, true, true); },
     [](QQuickWindow& window, ShotContext&) { viewModel<views::ContentViewModel>(window)->setShowMenu(true); }},
    // Reached by Tab: the button shows its focus ring.
    {"main", "keyboard-focus", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow& window, ShotContext&) { tabFocus(window, "startRecordingButton"); }},
    {"main", "recording-keyboard-focus", "ContentView {}", {}, [](ShotContext& c) { record(servicesFor(c), 58s); },
     [](QQuickWindow& window, ShotContext& c) {
         fillWaveform(window, c);
         tabFocus(window, "stopOrResumeButton");
     }},
    // Paused from the keyboard: the resume button has taken the focus.
    {"main", "recording-paused-keyboard-focus", "ContentView {}", {},
     [](ShotContext& c) { record(servicesFor(c), 58s); },
     [](QQuickWindow& window, ShotContext& c) {
         fillWaveform(window, c);
         pressByKeyboard(window, "pauseButton");
     }},
    // Opened from the keyboard: the first row has the focus.
    {"main", "profile-menu-keyboard-focus", "ContentView {}", {}, [](ShotContext& c) { servicesFor(c); },
     [](QQuickWindow& window, ShotContext&) { pressByKeyboard(window, "profileButton"); }},
});

} // namespace
} // namespace murmurix::screenshots
