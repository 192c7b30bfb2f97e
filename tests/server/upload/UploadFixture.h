#pragma once

#include "foundation/Debug.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/http/FakeHttpClient.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/VirtualScheduler.h"
#include "server/api/ApiServiceBase.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/ThreadsUploadManager.h"
#include "support/FaultQueue.h"
#include "support/TempDir.h"
#include "support/UploadRoadAnswer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace murmurix::test {

/// Records the queue's usage events.
class RecordingUploadEvents final : public server::UploadEventSink {
public:
    struct Event {
        std::string name;
        std::string fileId;
        double duration = 0;
        std::int64_t retryCount = -1;
    };
    void uploadStarted(const std::string& fileId) override { events.push_back({"started", fileId}); }
    void uploadCompleted(const std::string& fileId, double durationSec) override
    {
        events.push_back({"completed", fileId, durationSec});
    }
    void uploadFailed(const std::string& fileId, const server::ServiceError&, std::int64_t retryCount) override
    {
        events.push_back({"failed", fileId, 0, retryCount});
    }
    std::vector<Event> events;
};

/// The queue over a scripted server, real stores in a temporary folder and virtual time.
/// The scripted server answers every call well unless a fault is queued for its path.
class UploadFixture : public testing::Test {
protected:
    using Answer = http::FakeHttpClient::Answer;

    UploadFixture()
    {
        tokens.setAuthToken("access");
        http.setHandler([this](const http::FakeHttpClient::Recorded& sent) { return answer(sent); });
        openStores();
    }
    ~UploadFixture() override
    {
        manager.reset();
        storage.reset();
        audioStorage.reset();
    }

    /// Queues `answer` for the next call whose address ends with `pathSuffix`.
    void fault(const std::string& pathSuffix, Answer answer) { faults.add(pathSuffix, std::move(answer)); }

    /// Makes a recording file of `bytes` bytes and a track for it.
    audio::AudioTrack recording(double durationSec = 12.0, std::size_t bytes = 1000)
    {
        foundation::StoragePath path{"/" + std::to_string(++recordings_), "ogg"};
        std::ofstream out(*files.fullPath(path), std::ios::binary);
        out << std::string(bytes, 'x');
        return audio::AudioTrack::make(durationSec, path);
    }
    /// Makes a real Ogg Opus recording of `seconds` of silence at `path` in the store.
    void opusRecording(const foundation::StoragePath& path, double seconds)
    {
        std::string error;
        auto encoder = opus::OpusFileEncoder::create(*files.fullPath(path), error);
        ASSERT_TRUE(encoder) << error;
        ASSERT_TRUE(encoder->prepare());
        const std::vector<std::uint8_t> frame(1920, 0); // 20 ms
        for (int i = 0; i < int(seconds * 50); ++i)
            ASSERT_TRUE(encoder->write(frame.data(), frame.size()));
        ASSERT_TRUE(encoder->finish());
    }
    bool exists(const audio::AudioTrack& track) const
    {
        return std::ifstream(*files.fullPath(track.path)).good();
    }

    void openStores()
    {
        // Writes on the test's thread, reported through the virtual scheduler: the queue's steps
        // stay in a fixed order.
        storage = std::make_unique<foundation::XFileStorageService>("xStorage", dir.path(), scheduler, debug,
                                                                    foundation::XFileStorageService::Writer::caller);
    }
    void start(std::int64_t maxRetries = 3)
    {
        manager = std::make_unique<server::ThreadsUploadManager>(api, files, *storage, *audioStorage, events, scheduler,
                                                                 maxRetries);
        QObject::connect(manager.get(), &server::ThreadsUploadManager::stateChanged, [this] { ++notifications; });
    }
    /// Quits and starts again over the same files: a new store read from disk and a new queue.
    void restart()
    {
        manager.reset();
        storage.reset();
        audioStorage = std::make_unique<server::AudioStorageManager>(files, api, scheduler);
        openStores();
        start();
    }
    /// Lets every due callback and timer run.
    void settle() { scheduler.advance(std::chrono::milliseconds(0)); for (int i = 0; i < 50; ++i) scheduler.runPending(); }

    std::size_t count(const std::string& pathSuffix) const { return requestsTo(http, pathSuffix); }
    std::size_t puts() const
    {
        std::size_t n = 0;
        for (const auto& sent : http.requests())
            n += sent.request.method == http::Method::put;
        return n;
    }
    std::vector<server::UploadItem> storedQueue()
    {
        if (storage)
            storage->waitForSaves();
        foundation::XFileStorageService fresh("xStorage", dir.path(), scheduler, debug);
        return fresh.get<std::vector<server::UploadItem>>(server::ThreadsUploadManager::queueStorageKey)
            .value_or(std::vector<server::UploadItem>{});
    }

    Answer answer(const http::FakeHttpClient::Recorded& sent)
    {
        if (auto fault = faults.take(sent.request.url))
            return *fault;
        return uploadRoadAnswer(http, sent);
    }

    TempDir dir;
    runtime::VirtualScheduler scheduler;
    foundation::Debug debug{scheduler};
    http::FakeHttpClient http{scheduler, std::chrono::milliseconds(60'000)};
    server::ApiTokenStore tokens;
    server::ApiServiceBase api{http, tokens, scheduler, server::ApiServiceConfig::local};
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", scheduler};
    std::unique_ptr<server::AudioStorageManager> audioStorage =
        std::make_unique<server::AudioStorageManager>(files, api, scheduler);
    RecordingUploadEvents events;
    std::unique_ptr<foundation::XFileStorageService> storage;
    std::unique_ptr<server::ThreadsUploadManager> manager;
    FaultQueue faults;
    int notifications = 0;

private:
    int recordings_ = 0;
};

} // namespace murmurix::test
