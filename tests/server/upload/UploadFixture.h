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

#include <QIODevice>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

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

/// The recordings folder as the queue sees it, with faults a test switches on: deletions that
/// fail as on a read-only folder, and a listing of the folder that waits until the test lets it
/// go (so a test can see who reads the stored queue, and when).
class FaultyFiles final : public foundation::FileStorageService {
public:
    explicit FaultyFiles(foundation::FileStorageService& real) : real_(real) {}

    bool failDeletes = false;

    /// From now on a listing on another thread than this one waits for release().
    void holdListings()
    {
        std::lock_guard lock(mutex_);
        hold_ = true;
        holder_ = std::this_thread::get_id();
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    /// Blocks until a listing has begun; gives the thread it runs on.
    std::thread::id waitForListing()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return listedOn_.has_value(); });
        return *listedOn_;
    }

    foundation::StoragePath makePath(const std::optional<std::string>& folder, const std::string& ext) override
    {
        return real_.makePath(folder, ext);
    }
    std::optional<std::string> fullPath(const foundation::StoragePath& path) const override { return real_.fullPath(path); }
    foundation::FileStoreResult deleteFile(const foundation::StoragePath& path) override
    {
        if (!failDeletes)
            return real_.deleteFile(path);
        const std::string line = "Could not delete " + fullPath(path).value_or(path.path) + ": Read-only file system";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return {foundation::FileStoreError::ioFailure, line};
    }
    foundation::FileStoreResult move(const foundation::StoragePath& from, const foundation::StoragePath& to) override
    {
        return real_.move(from, to);
    }
    std::optional<std::uint64_t> fileSize(const std::string& fullPath) const override { return real_.fileSize(fullPath); }
    std::vector<foundation::StoragePath> files(const std::string& ext) const override
    {
        std::unique_lock lock(mutex_);
        listedOn_ = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_ || holder_ == std::this_thread::get_id(); });
        return real_.files(ext);
    }

private:
    foundation::FileStorageService& real_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::optional<std::thread::id> listedOn_;
    bool hold_ = false;
    std::thread::id holder_;
};

/// The key-value store, with writes that fail while `failWrites` is set, as on a read-only
/// data folder or a full disk.
class FlakyStore final : public foundation::XFileStorageService {
public:
    using XFileStorageService::XFileStorageService;
    ~FlakyStore() override { waitForSaves(); }

    bool failWrites = false;

protected:
    bool writeContents(QIODevice& file, const QByteArray& bytes) override
    {
        return !failWrites && XFileStorageService::writeContents(file, bytes);
    }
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
        storage = std::make_unique<FlakyStore>("xStorage", dir.path(), scheduler, debug,
                                               foundation::XFileStorageService::Writer::caller);
    }
    /// Makes the queue; it reads what it stored on this thread and takes it in on the next turn.
    void start(std::int64_t maxRetries = 3)
    {
        manager = std::make_unique<server::ThreadsUploadManager>(api, queueFiles, *storage, *audioStorage, events,
                                                                 scheduler, maxRetries,
                                                                 server::ThreadsUploadManager::Loader::caller);
        QObject::connect(manager.get(), &server::ThreadsUploadManager::stateChanged, [this] { ++notifications; });
    }
    /// Makes the queue and lets it take in what it stored, with processing held until the test
    /// allows it.
    void startHeld()
    {
        start();
        manager->setProcessingAllowed(false);
        scheduler.runPending();
        ASSERT_TRUE(manager->isLoaded());
    }
    /// Quits and starts again over the same files: a new store read from disk and a new queue.
    void restart()
    {
        manager.reset();
        storage.reset();
        audioStorage = std::make_unique<server::AudioStorageManager>(queueFiles, api, scheduler);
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
    FaultyFiles queueFiles{files};
    std::unique_ptr<server::AudioStorageManager> audioStorage =
        std::make_unique<server::AudioStorageManager>(queueFiles, api, scheduler);
    RecordingUploadEvents events;
    std::unique_ptr<FlakyStore> storage;
    std::unique_ptr<server::ThreadsUploadManager> manager;
    FaultQueue faults;
    int notifications = 0;

private:
    int recordings_ = 0;
};

} // namespace murmurix::test
