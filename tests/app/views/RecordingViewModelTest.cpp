/*
 * Checks the recording screen's view model: discard confirmation, pause and resume, its title, its
 * opened event and the elapsed-time text. A RecorderViewModel named starter begins the recording,
 * and the model under test is given the same fake container. record() starts the recording,
 * advances fake time by the given length and then clears the events, so each test sees only the
 * events it causes itself.
 */
#include "app/support/FakeServices.h"
#include "app/views/RecorderViewModel.h"
#include "app/views/RecordingViewModel.h"
#include "audio/AudioRecorder.h"
#include "server/upload/ThreadsUploadManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmurix;
using namespace std::chrono_literals;
using views::RecordingViewModel;

namespace {

class RecordingViewModelTest : public testing::Test {
protected:
    void record(std::chrono::milliseconds length)
    {
        fake.container();
        fake.settle();
        starter.setServices(&fake.container());
        model.setServices(&fake.container());
        starter.startRecording();
        fake.settle();
        ASSERT_TRUE(recorder().isRecording());
        fake.advance(length);
        fake.events.clear();
    }
    audio::AudioRecorder& recorder() { return fake.container().audioRecorder(); }
    std::vector<std::string> screenEvents() const { return fake.eventsStartingWith("screenRecording"); }

    test::FakeServices fake;
    views::RecorderViewModel starter;
    RecordingViewModel model;
};

TEST_F(RecordingViewModelTest, DiscardAsksFirstOnlyAfterTheConfirmationTime)
{
    // At exactly 5 seconds no alert is raised: the recording is discarded at once and its duration
    // reported.
    record(5000ms);
    EXPECT_DOUBLE_EQ(recorder().duration(), 5.0);
    model.discardTapped();
    EXPECT_FALSE(model.showDiscardAlert());
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingButtonDiscard",
                                                        "screenRecordingDiscarded(duration: 5)"}));
}

TEST_F(RecordingViewModelTest, ALongerRecordingIsDiscardedOnlyWhenConfirmed)
{
    // 5.1 seconds is past the confirmation time, so the first tap only raises the alert, and the
    // message shows the length as 0:05.
    record(5100ms);
    model.discardTapped();
    EXPECT_TRUE(model.showDiscardAlert());
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(model.discardMessage().toStdString(), "Do you want to discard 0:05 recording?");

    // Cancelling keeps the recording running and reports nothing beyond the button tap.
    model.cancelDiscard();
    EXPECT_FALSE(model.showDiscardAlert());
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingButtonDiscard"}));

    // Two more seconds bring the length to 7.1, which the discarded event reports.
    fake.advance(2s);
    model.discardTapped();
    model.confirmDiscard();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(recorder().showDiscardToast());
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingButtonDiscard", "screenRecordingButtonDiscard",
                                                        "screenRecordingDiscarded(duration: 7.1)"}));
}

TEST_F(RecordingViewModelTest, PausedOnlyResumesAndTheTitleFollows)
{
    record(3s);
    EXPECT_EQ(model.title().toStdString(), "Recording");
    model.pauseTapped();
    EXPECT_TRUE(model.isPaused());
    EXPECT_EQ(model.title().toStdString(), "Paused");
    fake.advance(10s);
    EXPECT_EQ(model.timeText().toStdString(), "0:03 / 1:40:00") << "the time stands while paused";

    // While paused the stop-or-resume button resumes; once running, the same button stops, and
    // each action is reported under its own event name.
    model.stopOrResumeTapped();
    EXPECT_FALSE(model.isPaused());
    EXPECT_TRUE(recorder().isRecording());
    fake.advance(1s);
    model.stopOrResumeTapped();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingButtonPause", "screenRecordingButtonResume",
                                                        "screenRecordingButtonStop"}));
}

TEST_F(RecordingViewModelTest, ComingIntoViewIsReported)
{
    record(1s);
    model.appeared();
    EXPECT_EQ(screenEvents(), (std::vector<std::string>{"screenRecordingOpened"}));
}

// timeText is static and shows minutes:seconds below an hour and hours:minutes:seconds from an
// hour on; 3599.99 shows as 59:59, so fractions are dropped and not rounded up, and any NaN or
// infinite value shows as 0:00.
TEST(RecordingTimeText, ShowsElapsedAgainstTheLimitAndNeverConvertsANonFiniteTime)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double elapsed;
        double limit;
        const char* text;
    } cases[] = {
        {65, 6000, "1:05 / 1:40:00"},
        {0, 6000, "0:00 / 1:40:00"},
        {3599.99, 3600, "59:59 / 1:00:00"},
        {nan, 6000, "0:00 / 1:40:00"},
        {inf, 6000, "0:00 / 1:40:00"},
        {-inf, inf, "0:00 / 0:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingViewModel::timeText(c.elapsed, c.limit).toStdString(), c.text) << c.elapsed;
}

} // namespace
