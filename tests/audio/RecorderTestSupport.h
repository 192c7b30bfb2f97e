#pragma once

#include "audio/AudioRecorder.h"
#include "foundation/FileStorageServiceDefault.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"

#include "audio/TapTestSupport.h"
#include "support/FillingDiskEncoder.h"
#include "support/TempDir.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::test {

/// The upload queue as the recorder sees it: keeps what it is handed.
class RecordingTrackQueue final : public audio::AudioTrackQueue {
public:
    void enqueue(const audio::AudioTrack& track) override { tracks.push_back(track); }
    std::vector<audio::AudioTrack> tracks;
};

/// The main window's close button: keeps every call.
class RecordingCloseControl final : public audio::MainWindowCloseControl {
public:
    void setMainWindowCloseDisabled(bool disabled) override { calls.push_back(disabled); }
    bool closeDisabled() const { return !calls.empty() && calls.back(); }
    std::vector<bool> calls;
};

/// Awaits `task` and stores its result in `out`; the task lives in this coroutine's frame.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T>& out)
{
    out = co_await task;
}

/// Writes an Ogg Opus file of `samples` 48 kHz samples of a 440 Hz tone with the encoder the
/// capture uses.
inline void writeOpusFile(const std::string& path, std::int64_t samples)
{
    std::string error;
    auto encoder = opus::OpusFileEncoder::create(path, error);
    if (!encoder || !encoder->prepare())
        throw std::runtime_error("cannot write " + path + ": " + error);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = std::int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
    encoder->write(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2);
    encoder->finish();
}

inline void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

/// A recorder on the virtual hardware and the virtual clock, with the real capture manager,
/// the real file store in a temporary folder and recording fakes around it. start() and run()
/// let the capture's control queue finish what the recorder posted to it.
struct RecorderRig {
    RecorderRig()
    {
        devices.hardware.setTone(devices.speakers, {1000, 0.3f});
        devices.hardware.setTone(devices.mic, {440, 0.3f});
    }
    ~RecorderRig() { scheduler.runPending(); }

    void create()
    {
        audio::AudioRecorder::Environment environment;
        environment.scheduler = &scheduler;
        environment.mainWindow = &window;
        environment.sendEvent = [this](const foundation::AnalyticsEvent& event) { events.push_back(event); };
        environment.configuredMaxRecordingDuration = [this] { return configuredMaxDuration; };
        recorder = std::make_unique<audio::AudioRecorder>(capture, files, queue, 6000, std::move(environment));
    }

    /// Starts the recorder and lets the start complete.
    std::optional<audio::CaptureError> start()
    {
        std::optional<std::optional<audio::CaptureError>>& result = startResults.emplace_back();
        collect(recorder->startRecording(), result);
        // A refused start answers at once, with nothing posted to the capture. One that reaches a
        // capture held up by an earlier start (waiting for the user's answer) is a fault of the
        // recorder's start guard: it fails here by name instead of hanging the test.
        if (!result && !capture.waitUntilIdle(std::chrono::seconds(10)))
            return audio::CaptureError(audio::AudioRecorderError::unknownError("start waits behind another one"));
        scheduler.runPending();
        return result.value_or(audio::CaptureError(audio::AudioRecorderError::unknownError("start still pending")));
    }

    /// Moves time on in 20 ms steps; while the recorder records, both devices deliver 20 ms of
    /// audio in each step.
    void run(std::chrono::milliseconds time)
    {
        for (auto done = std::chrono::milliseconds(0); done < time; done += std::chrono::milliseconds(20)) {
            capture.waitUntilIdle();
            if (recorder && recorder->isRecording() && !recorder->isPaused()) {
                devices.hardware.deliverCycles(capture.systemTap().aggregateDeviceID(), 1, 960);
                devices.hardware.deliverCycles(capture.micTap().inputDeviceID(), 1, 960);
                capture.waitUntilIdle();
            }
            scheduler.advance(std::min(std::chrono::milliseconds(20), time - done));
        }
    }

    std::string inProgressPath() const { return files.documentsDirectoryPath() + "last-recording.ogg"; }
    std::string fullPath(const foundation::StoragePath& path) const { return files.fullPath(path).value_or(""); }

    std::vector<std::string> eventDescriptions() const
    {
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(event.description());
        return out;
    }

    /// Where each start's result lands, also after start() gave up waiting for it.
    std::deque<std::optional<std::optional<audio::CaptureError>>> startResults;
    TempDir dir;
    runtime::VirtualScheduler scheduler;
    foundation::FileStorageServiceDefault files{dir.file("fileservice"), scheduler};
    VirtualDevices devices;
    tcc::FakeCapturePermissions permissions;
    std::atomic<bool> diskFull = false;
    audio::AudioCaptureManager capture{devices.hardware, permissions, scheduler, fillingDiskEncoder(diskFull)};
    RecordingTrackQueue queue;
    RecordingCloseControl window;
    std::vector<foundation::AnalyticsEvent> events;
    double configuredMaxDuration = 6000;
    std::unique_ptr<audio::AudioRecorder> recorder;
};

} // namespace murmurix::test
