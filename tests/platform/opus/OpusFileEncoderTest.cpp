/*
 * Exercises OpusFileEncoder end to end with synthetic audio. create opens the file, prepare writes
 * the headers, write takes raw PCM frames and finish completes the stream. isOpusFile and
 * opusDuration then read the result back. The helpers produce 20 ms frames of a 440 Hz tone, so
 * the expected duration follows from the frame count at 50 frames per second. Other cases cover
 * completion on destruction, files without audio, creation and disk-full errors, how far the file
 * on disk trails the audio, and permissions whatever the umask.
 */
#include "platform/opus/OpusFileEncoder.h"

#include "support/TempDir.h"
#include "support/Umask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

using namespace murmurix;
using namespace murmurix::opus;

namespace {

// One 20 ms frame of a 440 Hz sine as packed 16-bit little-endian samples.
std::vector<std::uint8_t> frame(int index)
{
    // 960 samples at 48 kHz make 20 ms, and two bytes per sample give 1920 bytes.
    std::vector<std::uint8_t> bytes(1920);
    for (int i = 0; i < 960; ++i) {
        // index * 960 carries time on from one frame to the next, so consecutive frames join into
        // one continuous sine.
        const double t = double(index * 960 + i) / 48000;
        const auto sample = std::int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * t));
        // The low byte comes first. For example, -2 (0xFFFE) becomes the bytes 0xFE then 0xFF.
        bytes[2 * i] = std::uint8_t(sample & 0xFF);
        bytes[2 * i + 1] = std::uint8_t((sample >> 8) & 0xFF);
    }
    return bytes;
}

// Writes frames first to first+count-1 and stops at the first write that is refused, returning
// false.
bool writeFrames(AudioFileEncoder& encoder, int count, int first = 0)
{
    for (int i = first; i < first + count; ++i) {
        const auto bytes = frame(i);
        if (!encoder.write(bytes.data(), bytes.size()))
            return false;
    }
    return true;
}

} // namespace

TEST(OpusFileEncoderTest, WritesAnOpusFileOfTheFramesGiven)
{
    test::TempDir dir;
    std::string error;
    auto encoder = OpusFileEncoder::create(dir.file("a.ogg"), error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(encoder->prepare());
    // 100 frames of 20 ms make 2 s, hence the expected duration with 0.02 s slack.
    ASSERT_TRUE(writeFrames(*encoder, 100));
    ASSERT_TRUE(encoder->finish());
    // A second finish call must still report success.
    EXPECT_TRUE(encoder->finish()) << "finishing twice does nothing";
    EXPECT_TRUE(isOpusFile(dir.file("a.ogg")));
    ASSERT_TRUE(opusDuration(dir.file("a.ogg")));
    EXPECT_NEAR(*opusDuration(dir.file("a.ogg")), 2.0, 0.02);
}

TEST(OpusFileEncoderTest, ReleasingCompletesTheFile)
{
    test::TempDir dir;
    std::string error;
    {
        // factory() yields a callable that takes the same arguments as create. The encoder is
        // destroyed at the closing brace without a finish call, yet the file must read as 50
        // frames, or 1 s.
        auto encoder = OpusFileEncoder::factory()(dir.file("a.ogg"), error);
        ASSERT_TRUE(encoder);
        encoder->prepare();
        writeFrames(*encoder, 50);
    }
    EXPECT_NEAR(opusDuration(dir.file("a.ogg")).value_or(0), 1.0, 0.02);
}

TEST(OpusFileEncoderTest, FileWithoutAudioIsStillComplete)
{
    // The loop runs without and with headers written. value_or(1) makes an unreadable file fail
    // the check instead of passing it.
    for (bool prepared : {false, true}) {
        test::TempDir dir;
        std::string error;
        auto encoder = OpusFileEncoder::create(dir.file("a.ogg"), error);
        ASSERT_TRUE(encoder);
        if (prepared) {
            ASSERT_TRUE(encoder->prepare());
        }
        EXPECT_TRUE(encoder->finish());
        EXPECT_LT(opusDuration(dir.file("a.ogg")).value_or(1), 0.001) << prepared;
    }
}

TEST(OpusFileEncoderTest, FileThatCannotBeCreatedGivesNoEncoder)
{
    test::TempDir dir;
    std::string error;
    // The parent folder does not exist, so create returns nothing and fills error with the
    // system's message.
    EXPECT_FALSE(OpusFileEncoder::create(dir.file("missing/a.ogg"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(OpusFileEncoderTest, FullDiskFailsTheWriteThatMeetsIt)
{
    // The third create argument caps the file size. At 20 bytes even the headers do not fit, so
    // prepare fails. At 2000 bytes prepare succeeds and the audio writes then hit the cap.
    const struct {
        const char* name;
        std::size_t limit;
        bool prepared;
    } cases[] = {
        {"headers do not fit", 20, false},
        {"audio does not fit", 2000, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string error;
        auto encoder = OpusFileEncoder::create(dir.file("a.ogg"), error, {c.limit});
        ASSERT_TRUE(encoder) << c.name;
        EXPECT_EQ(encoder->prepare(), c.prepared) << c.name;
        EXPECT_FALSE(writeFrames(*encoder, 500)) << c.name;
        // The message from the failed write is still available through lastError afterwards.
        EXPECT_NE(encoder->lastError().find("No space left on device"), std::string::npos) << encoder->lastError();
        EXPECT_FALSE(encoder->finish()) << c.name;
        // However the write failed, the file never grows past the cap.
        EXPECT_LE(std::filesystem::file_size(dir.file("a.ogg")), c.limit) << c.name;
    }
}

TEST(OpusFileEncoderTest, FileOnDiskLagsTheWrittenAudioByAtMostAQuarterSecond)
{
    // What is on disk while the encoder still runs is what a killed process leaves.
    test::TempDir dir;
    std::string error;
    auto encoder = OpusFileEncoder::create(dir.file("a.ogg"), error);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->prepare());
    int written = 0;
    for (int seconds : {1, 3, 5}) {
        // Only the frames since the last checkpoint are written, so the sine stays continuous. At
        // 3 s this writes frames 50 to 149.
        writeFrames(*encoder, seconds * 50 - written, written);
        written = seconds * 50;
        // A copy is checked rather than the open file, as a snapshot of what a crash at this
        // moment would leave on disk.
        std::filesystem::copy_file(dir.file("a.ogg"), dir.file("copy.ogg"),
            std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(isOpusFile(dir.file("copy.ogg"))) << seconds;
        EXPECT_GE(opusDuration(dir.file("copy.ogg")).value_or(0), seconds - 0.25) << seconds;
    }
}

TEST(OpusFileEncoderTest, OtherFilesAreNotOpus)
{
    test::TempDir dir;
    std::ofstream(dir.file("text.ogg")) << "not audio";
    EXPECT_FALSE(isOpusFile(dir.file("text.ogg")));
    EXPECT_FALSE(opusDuration(dir.file("text.ogg")));
    EXPECT_FALSE(isOpusFile(dir.file("missing.ogg")));
}

TEST(OpusFileEncoderTest, RecordingsArePrivateWhateverTheUmask)
{
    test::TempDir dir;
    std::ofstream(dir.file("old.ogg")) << "left by an earlier run";
    // The stale file starts readable by all (0644). That proves create also tightens the mode of a
    // file that already exists.
    std::filesystem::permissions(dir.file("old.ogg"), std::filesystem::perms(0644));
    // With 022 and with 000, which removes no permission bits, the file must still come out as
    // 0600.
    for (mode_t mask : {mode_t(022), mode_t(000)}) {
        test::Umask umask(mask);
        // old.ogg is reopened in both rounds, and new.ogg already exists in the second round, so
        // existing files are covered with each mask.
        for (const char* name : {"new.ogg", "old.ogg"}) {
            SCOPED_TRACE(name);
            std::string error;
            auto encoder = OpusFileEncoder::create(dir.file(name), error);
            ASSERT_TRUE(encoder) << error;
            EXPECT_EQ(test::modeOf(dir.file(name).c_str()), 0600u);
        }
    }
}
