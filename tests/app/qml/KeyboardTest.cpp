// The screens by keyboard alone: key presses go to the real windows that the window manager
// builds, as a person's keyboard would send them.

#include "app/shell/WindowManagerFixture.h"
#include "audio/AudioRecorder.h"
#include "support/WaitFor.h"

#include <QAccessible>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace murmurix::test {
namespace {

using namespace std::chrono_literals;

// Adds keyboard helpers to WindowManagerFixture: opening the main window signed in, recording for
// a span of virtual time, pressing keys on a window, and reading the name of the item that holds
// the active focus.
class KeyboardTest : public WindowManagerFixture {
protected:
    using Names = std::vector<std::string>;

    /// The main window, signed in and shown with the focus.
    QQuickWindow& openMain()
    {
        // Sign-in comes before start so the main window opens signed in.
        shell.services.signIn();
        roots = shell::WindowManager::defaultRoots();
        start(true, true);
        advance(300);
        QQuickWindow* main = window(WindowType::main);
        // Waits in real time until the window is active, because key clicks only reach the active
        // window's focus item.
        EXPECT_TRUE(main && QTest::qWaitForWindowActive(main));
        return *main;
    }
    audio::AudioRecorder& recorder() { return shell.services.container().audioRecorder(); }
    void record(std::chrono::milliseconds length)
    {
        // The start is settled first, then the fake services' clock moves by length, so the
        // recording lasts that long without real waiting.
        recorder().startRecording();
        shell.services.settle();
        shell.services.advance(length);
    }

    static void press(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&window, key, modifiers);
    }
    static std::string focused(QQuickWindow& window)
    {
        // Returns an empty string when nothing has focus, so comparisons with any button name
        // fail.
        QQuickItem* item = window.activeFocusItem();
        return item ? item->objectName().toStdString() : std::string();
    }
    /// The names of the items that Tab reaches until it comes back, from the first in the window.
    static Names tabCycle(QQuickWindow& window)
    {
        Names names;
        // At most 12 presses. The loop stops at the first name seen twice, so a cycle of n items
        // takes n+1 presses.
        for (int i = 0; i < 12; ++i) {
            press(window, Qt::Key_Tab);
            const std::string name = focused(window);
            if (std::find(names.begin(), names.end(), name) != names.end())
                break;
            names.push_back(name);
        }
        // Where the cycle starts depends on where the focus was: start it at the window's first.
        QQuickItem* first = window.contentItem()->nextItemInFocusChain(true);
        // Worked example: with focus on profileButton, Tab gives startRecordingButton, then
        // profileButton again, which stops the loop with {startRecordingButton, profileButton}.
        // The first item in the focus chain is profileButton, so rotation gives {profileButton,
        // startRecordingButton}. If the first item is not in the cycle, the order is left as
        // reached.
        const auto at = first ? std::find(names.begin(), names.end(), first->objectName().toStdString()) : names.end();
        if (at != names.end())
            std::rotate(names.begin(), at, names.end());
        return names;
    }
    /// Presses Tab until the item named `name` has the focus (a dozen times at most).
    static void tabTo(QQuickWindow& window, const std::string& name)
    {
        // Presses nothing if name already has focus; the ASSERT reports the last focused name when
        // 12 presses were not enough.
        for (int i = 0; i < 12 && focused(window) != name; ++i)
            press(window, Qt::Key_Tab);
        ASSERT_EQ(focused(window), name);
    }
    /// Whether the focused item shows its focus ring.
    static bool ringShown(QQuickWindow& window)
    {
        QQuickItem* item = window.activeFocusItem();
        // The ring is looked up by objectName among the item's descendants; a ring that exists but
        // is hidden counts as not shown.
        auto* ring = item ? item->findChild<QQuickItem*>("focusRing") : nullptr;
        return ring && ring->isVisible();
    }
};

TEST_F(KeyboardTest, TabReachesTheRecorderButtonsInReadingOrderAndSpacePressesThem)
{
    QQuickWindow& main = openMain();
    // Before a recording, only the profile and start buttons take focus.
    EXPECT_EQ(tabCycle(main), Names({"profileButton", "startRecordingButton"}));

    record(2s);
    ASSERT_TRUE(recorder().isRecording());
    // While recording, the start button is gone and the recorder's three controls follow the
    // profile button in reading order.
    EXPECT_EQ(tabCycle(main), Names({"profileButton", "discardButton", "stopOrResumeButton", "pauseButton"}));
    tabTo(main, "pauseButton");
    EXPECT_TRUE(ringShown(main)) << "the focused button shows its focus";

    // Space activates the focused pause button; settle lets the recorder act on it.
    press(main, Qt::Key_Space);
    shell.services.settle();
    EXPECT_TRUE(recorder().isPaused());
}

TEST_F(KeyboardTest, ReturnStartsARecordingWhereStartRecordingIsTheDefault)
{
    QQuickWindow& main = openMain();
    // With no button focused, Return goes to the window's default button, which is start.
    press(main, Qt::Key_Return);
    shell.services.settle();
    EXPECT_TRUE(recorder().isRecording());
    // With no button focused before, the keys go on to the stop button.
    EXPECT_EQ(focused(main), "stopOrResumeButton");
    EXPECT_TRUE(ringShown(main));

    shell.services.advance(4s);
    // After 4 s of recording, Return goes to the focused stop button and ends the recording.
    press(main, Qt::Key_Return);
    shell.services.settle();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(focused(main), "startRecordingButton");
    EXPECT_TRUE(ringShown(main));
}

TEST_F(KeyboardTest, SpaceAloneStartsPausesResumesAndStopsWithTheFocusOnWhatTakesThePressedButtonsPlace)
{
    QQuickWindow& main = openMain();
    tabTo(main, "startRecordingButton");

    enum State { idle, recording, paused };
    const auto state = [this] {
        // Paused is only checked while recording.
        return !recorder().isRecording() ? idle : recorder().isPaused() ? paused : recording;
    };
    struct Step {
        const char* press;
        Qt::Key key;
        State after;
        const char* focus;
    };
    // Each step presses one key, lets 4 s of virtual time pass, then checks the recorder's state,
    // the focused item and its ring. Tab moves from stop to pause without changing state; pause
    // and resume both leave focus on stopOrResumeButton; stop hands it back to start.
    for (const Step& step : {
             Step{"start", Qt::Key_Space, recording, "stopOrResumeButton"},
             Step{"to pause", Qt::Key_Tab, recording, "pauseButton"},
             Step{"pause", Qt::Key_Space, paused, "stopOrResumeButton"},
             Step{"resume", Qt::Key_Space, recording, "stopOrResumeButton"},
             Step{"stop", Qt::Key_Space, idle, "startRecordingButton"},
             Step{"start again", Qt::Key_Space, recording, "stopOrResumeButton"},
         }) {
        SCOPED_TRACE(step.press);
        press(main, step.key);
        shell.services.advance(4s);
        EXPECT_EQ(state(), step.after);
        EXPECT_EQ(focused(main), step.focus);
        EXPECT_TRUE(ringShown(main));
    }
}

TEST_F(KeyboardTest, AStartThatFailsLeavesTheFocusAndItsRingOnStartRecording)
{
    QQuickWindow& main = openMain();
    // With the sound server stopped the start fails, so the focus must not move to the stop button
    // a successful start would show.
    shell.services.hardware.stopServer();
    tabTo(main, "startRecordingButton");
    press(main, Qt::Key_Space);
    shell.services.advance(1s);
    ASSERT_FALSE(recorder().isRecording());
    EXPECT_EQ(focused(main), "startRecordingButton");
    EXPECT_TRUE(ringShown(main));

    shell.services.hardware.startServer();
    press(main, Qt::Key_Space);
    shell.services.settle();
    EXPECT_TRUE(recorder().isRecording()) << "Space tries again";
}

TEST_F(KeyboardTest, TheDiscardQuestionCancelsOnEscapeAndDiscardsOnReturn)
{
    QQuickWindow& main = openMain();
    record(8s);
    tabTo(main, "discardButton");
    // The question goes with the recording screen once the recording is discarded.
    const QPointer<QObject> question = main.findChild<QObject*>("discardDialog");
    ASSERT_TRUE(question);
    const auto asked = [&question] { return question && question->property("visible").toBool(); };

    press(main, Qt::Key_Space);
    ASSERT_TRUE(waitFor(asked, 5000)) << "Space on discard asks";
    // The default answer has the focus and shows it.
    EXPECT_EQ(focused(main), "discardConfirmButton");
    EXPECT_TRUE(ringShown(main));
    // Tab stays within the question while it is open.
    EXPECT_EQ(tabCycle(main), Names({"discardCancelButton", "discardConfirmButton"}));
    press(main, Qt::Key_Escape);
    EXPECT_FALSE(asked());
    EXPECT_TRUE(recorder().isRecording()) << "Escape cancels";
    EXPECT_EQ(focused(main), "discardButton");
    EXPECT_TRUE(ringShown(main));

    press(main, Qt::Key_Space);
    ASSERT_TRUE(waitFor(asked, 5000));
    // Return goes to the focused confirm button and discards the recording.
    press(main, Qt::Key_Return);
    shell.services.settle();
    EXPECT_FALSE(asked());
    EXPECT_FALSE(recorder().isRecording()) << "Return discards";
    EXPECT_EQ(focused(main), "startRecordingButton");
    EXPECT_TRUE(ringShown(main));
}

TEST_F(KeyboardTest, ADiscardByKeyboardLeavesTheFocusOnStartRecording)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds length;
        /// Answers the question, when the recording is long enough to ask one.
        Qt::Key answer;
    };
    QQuickWindow& main = openMain();
    for (const Case& c : {
             // 3 s is short enough to be discarded without a question, so Qt::Key_unknown marks
             // that no answer is pressed. The 8 s cases answer the question, either with Space on
             // the focused confirm button or with Return.
             Case{"short: discarded at once", 3s, Qt::Key_unknown},
             Case{"long: Space on the focused Discard", 8s, Qt::Key_Space},
             Case{"long: Return", 8s, Qt::Key_Return},
         }) {
        SCOPED_TRACE(c.name);
        record(c.length);
        tabTo(main, "discardButton");
        press(main, Qt::Key_Space);
        if (c.answer != Qt::Key_unknown) {
            QObject* question = main.findChild<QObject*>("discardDialog");
            ASSERT_TRUE(question);
            ASSERT_TRUE(waitFor([question] { return question->property("visible").toBool(); }, 5000));
            press(main, c.answer);
        }
        shell.services.settle();
        EXPECT_FALSE(recorder().isRecording());
        EXPECT_EQ(focused(main), "startRecordingButton");
        EXPECT_TRUE(ringShown(main));
    }
}

TEST_F(KeyboardTest, ARecordingThatEndsByItselfWhileTheDiscardQuestionIsOpenLeavesTheFocusOnStartRecording)
{
    struct Case {
        const char* name;
        std::function<void()> end;
        /// Makes a new recording possible again.
        std::function<void()> recover;
    };
    FakeServices& services = shell.services;
    // With a 60 s limit, the first case ends the recording by advancing past it: 8 s already
    // recorded plus 60 s more is 68 s.
    services.maxRecordDurationSec = 60;
    QQuickWindow& main = openMain();
    for (const Case& c : {
             Case{"its limit", [&services] { services.advance(60s); }, [] {}},
             Case{"the microphone is unplugged", [&services] { services.hardware.removeDevice(services.mic); },
                  [&services] {
                      // The old microphone was removed, so a new one is added and made the default
                      // input before the next recording starts.
                      services.mic = services.hardware.addDevice({"mic-2", hal::interleavedFloatFormat(48000, 1), std::nullopt});
                      services.hardware.setDefaultInputDevice(services.mic);
                  }},
         }) {
        SCOPED_TRACE(c.name);
        record(8s);
        tabTo(main, "discardButton");
        press(main, Qt::Key_Space);
        const QPointer<QObject> question = main.findChild<QObject*>("discardDialog");
        ASSERT_TRUE(question);
        ASSERT_TRUE(waitFor([&question] { return question->property("visible").toBool(); }, 5000));

        c.end();
        services.advance(1s);
        // The question goes with the recording screen, deleted at the event loop's next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(recorder().isRecording());
        // The question may already be deleted, leaving the QPointer null, or may still exist but
        // hidden.
        EXPECT_TRUE(!question || !question->property("visible").toBool());
        EXPECT_EQ(focused(main), "startRecordingButton");
        EXPECT_TRUE(ringShown(main));
        c.recover();
        press(main, Qt::Key_Space);
        services.settle();
        EXPECT_TRUE(recorder().isRecording()) << "Space starts the next recording";
        // Discarded and settled so the next case starts idle; running deferred deletes lets the
        // next findChild find the new dialog.
        recorder().discardRecording();
        services.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(KeyboardTest, TheProfileMenuOpensOnSpaceWithItsFirstRowFocusedAndEscapeClosesIt)
{
    QQuickWindow& main = openMain();
    // From no focus, one Tab reaches profileButton.
    press(main, Qt::Key_Tab);
    ASSERT_EQ(focused(main), "profileButton");

    press(main, Qt::Key_Space);
    // The menu's rows exist only while it is open, so findChild on logOutRow tells whether it is
    // open.
    ASSERT_TRUE(main.findChild<QQuickItem*>("logOutRow"));
    EXPECT_EQ(focused(main), "settingsRow");
    press(main, Qt::Key_Tab);
    EXPECT_EQ(focused(main), "logOutRow");

    press(main, Qt::Key_Escape);
    EXPECT_FALSE(main.findChild<QQuickItem*>("logOutRow")) << "the menu is closed";
    EXPECT_EQ(focused(main), "profileButton");

    // Return presses the focused row, not the window's default button.
    press(main, Qt::Key_Space);
    // Space has reopened the menu with settingsRow focused; Return activates that row and opens
    // settings, and the recorder must not start.
    press(main, Qt::Key_Return);
    EXPECT_TRUE(shown(WindowType::settings));
    shell.services.settle();
    EXPECT_FALSE(recorder().isRecording());
}

TEST_F(KeyboardTest, TabStaysInTheOpenMenuAndSettingsClosesItOnTheWayToTheSettingsWindowAndBack)
{
    QQuickWindow& main = openMain();
    tabTo(main, "profileButton");
    press(main, Qt::Key_Space);
    ASSERT_EQ(focused(main), "settingsRow");
    // For four presses, Tab and Backtab alike alternate between the two rows, so the focus cannot
    // leave the menu.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        Names reached;
        for (int i = 0; i < 4; ++i) {
            press(main, key);
            reached.push_back(focused(main));
        }
        EXPECT_EQ(reached, Names({"logOutRow", "settingsRow", "logOutRow", "settingsRow"}))
            << (key == Qt::Key_Backtab ? "Backtab" : "Tab");
    }

    // Four presses of each key bring the focus back to settingsRow, so Return chooses Settings.
    press(main, Qt::Key_Return);
    QQuickWindow* settings = window(WindowType::settings);
    ASSERT_TRUE(settings && QTest::qWaitForWindowActive(settings));
    EXPECT_FALSE(main.findChild<QQuickItem*>("logOutRow")) << "choosing Settings closes the menu";

    press(*settings, Qt::Key_Escape);
    EXPECT_FALSE(shown(WindowType::settings));
    // The desktop hands the main window the focus back: the profile button still holds it.
    main.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_EQ(focused(main), "profileButton");
    EXPECT_TRUE(ringShown(main));
    press(main, Qt::Key_Space);
    EXPECT_EQ(focused(main), "settingsRow") << "Space opens the menu again";
}

TEST_F(KeyboardTest, KeysDoNotReachTheButtonsUnderAMenuOpenedWithTheMouse)
{
    QQuickWindow& main = openMain();
    tabTo(main, "startRecordingButton");
    QQuickItem* profile = main.findChild<QQuickItem*>("profileButton");
    ASSERT_TRUE(profile);
    const QPoint centre = profile->mapToScene({profile->width() / 2, profile->height() / 2}).toPoint();
    // The menu is opened with the mouse while startRecordingButton holds the focus.
    QTest::mouseClick(&main, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(main.findChild<QQuickItem*>("logOutRow"));

    press(main, Qt::Key_Space);
    press(main, Qt::Key_Return);
    shell.services.settle();
    EXPECT_FALSE(recorder().isRecording()) << "Start under the menu took a key";
    // Tab enters the menu at its first row.
    press(main, Qt::Key_Tab);
    EXPECT_EQ(focused(main), "settingsRow");

    press(main, Qt::Key_Escape);
    EXPECT_FALSE(main.findChild<QQuickItem*>("logOutRow"));
    EXPECT_EQ(focused(main), "startRecordingButton") << "the focus goes back to where it was";
    EXPECT_TRUE(ringShown(main));
}

TEST_F(KeyboardTest, TheSettingsFormIsWalkedByTabAndEscapeClosesTheWindow)
{
    openMain();
    // The settings window is shown directly, without going through the menu.
    manager->showWindow(WindowType::settings, true);
    QQuickWindow* settings = window(WindowType::settings);
    ASSERT_TRUE(settings && QTest::qWaitForWindowActive(settings));

    // "Send Feedback" is off while the editor is empty, so Tab passes it by.
    EXPECT_EQ(tabCycle(*settings), Names({"launchAtLoginSwitch", "betaSwitch", "howToButton", "feedbackEditor"}));
    tabTo(*settings, "betaSwitch");
    EXPECT_TRUE(ringShown(*settings));
    press(*settings, Qt::Key_Space);
    EXPECT_TRUE(settings->findChild<QQuickItem*>("betaSwitch")->property("checked").toBool());

    // In the editor Return starts a line and Ctrl+Tab types a tab; Tab moves on to the button
    // that the text enabled.
    tabTo(*settings, "feedbackEditor");
    for (const char c : {'H', 'i'})
        QTest::keyClick(settings, c);
    press(*settings, Qt::Key_Return);
    press(*settings, Qt::Key_Tab, Qt::ControlModifier);
    // Expected text: "Hi", then a newline from Return, then a tab from Ctrl+Tab.
    EXPECT_EQ(settings->findChild<QQuickItem*>("feedbackEditor")->property("text").toString().toStdString(), "Hi\n\t");
    press(*settings, Qt::Key_Tab);
    EXPECT_EQ(focused(*settings), "sendFeedbackButton");
    press(*settings, Qt::Key_Backtab);
    EXPECT_EQ(focused(*settings), "feedbackEditor");

    // A QPointer, because Escape may delete the window as well as hide it.
    const QPointer<QQuickWindow> closing = settings;
    press(*settings, Qt::Key_Escape);
    EXPECT_TRUE(!closing || !closing->isVisible());
    EXPECT_FALSE(shown(WindowType::settings));
}

TEST_F(KeyboardTest, SendFeedbackByKeyboardLeavesTheFocusWhereTheKeysGoOn)
{
    openMain();
    manager->showWindow(WindowType::settings, true);
    QQuickWindow* settings = window(WindowType::settings);
    ASSERT_TRUE(settings && QTest::qWaitForWindowActive(settings));
    QQuickItem* editor = settings->findChild<QQuickItem*>("feedbackEditor");
    ASSERT_TRUE(editor);
    const auto text = [editor] { return editor->property("text").toString().toStdString(); };

    struct Step {
        const char* name;
        const char* typed;
        Qt::Key key;
        bool fails;
        /// Where the focus is once the server has answered, and the editor's text then.
        const char* focus;
        const char* textAfter;
    };
    // The first step types "Hi" and gets a 503 answer: focus stays on the re-enabled button and
    // the text is kept. The second types nothing, with focus still on the button; a 200 answer
    // empties the editor and moves focus back to it. The third types "Yo" and sends with Return.
    for (const Step& step : {
             Step{"failed: the button, enabled again, keeps the keys", "Hi", Qt::Key_Space, true, "sendFeedbackButton", "Hi"},
             Step{"sent by Space from there: back to the emptied editor", "", Qt::Key_Space, false, "feedbackEditor", ""},
             Step{"sent by Return", "Yo", Qt::Key_Return, false, "feedbackEditor", ""},
         }) {
        SCOPED_TRACE(step.name);
        // Only moves to the editor when there is text to type; the second step starts on the
        // button.
        if (*step.typed)
            tabTo(*settings, "feedbackEditor");
        for (const char* c = step.typed; *c; ++c)
            QTest::keyClick(settings, *c);
        tabTo(*settings, "sendFeedbackButton");
        // The server answers a while later, as a real one does.
        shell.services.fault("/v2/feedback", http::FakeHttpClient::Answer::json(step.fails ? 503 : 200, "{}").after(1s));
        press(*settings, step.key);
        // One second of virtual time lets the delayed answer arrive before the focus is checked.
        shell.services.advance(1s);

        EXPECT_EQ(focused(*settings), step.focus);
        EXPECT_EQ(text(), step.textAfter);
        // The editor shows its cursor rather than a focus ring.
        if (focused(*settings) == "feedbackEditor")
            EXPECT_TRUE(editor->property("cursorVisible").toBool()) << "the editor shows its cursor";
        else
            EXPECT_TRUE(ringShown(*settings));
    }
    // Typed without any Tab, so "x" appearing proves the editor still holds the focus after the
    // last send.
    QTest::keyClick(settings, 'x');
    EXPECT_EQ(text(), "x") << "typing goes on in the editor";
}

TEST_F(KeyboardTest, ButtonsThatShowOnlyAnIconHaveAName)
{
    QQuickWindow& main = openMain();
    record(2s);
    // The trash of a failed upload is built with the queue's row, shown or not.
    for (const char* name : {"profileButton", "discardButton", "stopOrResumeButton", "pauseButton", "removeUploadButton"}) {
        SCOPED_TRACE(name);
        QQuickItem* button = main.findChild<QQuickItem*>(name);
        ASSERT_TRUE(button);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(accessible);
        // Each icon-only button must expose a non-empty accessible name, since it has no visible
        // text to offer.
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
    }
}

} // namespace
} // namespace murmurix::test
