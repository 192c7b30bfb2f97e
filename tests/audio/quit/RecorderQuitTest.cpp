/*
 * Records for four seconds, then quits the application through its event loop and checks that the
 * recorder stopped, released its hardware objects and left about four seconds in the in-progress
 * file. A recorder created afterwards queues that recording as a track and removes the file.
 */
#include "audio/RecorderTestSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace murmurix;
using namespace std::chrono_literals;

TEST(RecorderQuitTest, QuittingTheApplicationCompletesTheRecordingThatTheNextStartQueues)
{
    test::RecorderRig rig;
    rig.create();
    ASSERT_EQ(rig.start(), std::nullopt);
    rig.run(4000ms);

    // The zero-delay timer runs quit only once exec has started the loop, so exec returns right
    // after.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_EQ(rig.devices.hardware.liveObjectCount(), 0u);
    EXPECT_NEAR(opus::opusDuration(rig.inProgressPath()).value_or(0), 4.0, 0.05);

    rig.recorder.reset();
    // The new recorder turns the leftover in-progress file into the single queued track.
    rig.create();
    ASSERT_EQ(rig.queue.tracks.size(), 1u);
    EXPECT_NEAR(rig.queue.tracks[0].duration, 4.0, 0.05);
    EXPECT_FALSE(std::filesystem::exists(rig.inProgressPath()));
}
