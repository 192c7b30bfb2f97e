#pragma once

#include "api-server/ApiServer.h"
#include "foundation/Debug.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/http/QtHttpClient.h"
#include "platform/runtime/QtScheduler.h"
#include "platform/runtime/VirtualScheduler.h"
#include "server/api/ApiServiceBase.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/ThreadsUploadManager.h"
#include "support/StoreResult.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmurix::test {

/// The application's API client, on the real HTTP client and scheduler, against the stand-in
/// running in this process on a free port.
class StandInClientFixture : public testing::Test {
protected:
    void SetUp() override
    {
        apiserver::ApiServerOptions options;
        // Port 0 lets the system choose a free port; baseUrl then carries the chosen one into the
        // client options.
        options.port = 0;
        server = std::make_unique<apiserver::ApiServer>(serverClock, options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        // The lambda reads engineId each time it is called, so a value a test sets after SetUp is
        // the one it returns.
        api = std::make_unique<server::ApiServiceBase>(
            http, tokens, scheduler, server::ApiServiceConfig::local,
            server::ApiServiceBase::Options{server->baseUrl().toStdString(), [this] { return engineId; }});
    }

    /// Calls `start(onSuccess, onFailure)` and waits for its outcome.
    template <typename T, typename Start>
    std::variant<std::monostate, T, server::ApiError> call(Start start)
    {
        // Index 0 (monostate) means no outcome yet, index 1 is the success value and index 2 the
        // ApiError.
        std::variant<std::monostate, T, server::ApiError> outcome;
        start([&outcome](T value) { outcome = std::move(value); },
              [&outcome](server::ApiError error) { outcome = std::move(error); });
        // On timeout the failure is recorded but the monostate is still returned, so callers must
        // check the index, as signIn does.
        EXPECT_TRUE(waitFor([&] { return outcome.index() != 0; }));
        return outcome;
    }

    /// A test-only control call; its answer may be any JSON value.
    nlohmann::json control(const std::string& path, std::optional<nlohmann::json> body = nlohmann::json::object())
    {
        // Any body, including the default empty object, makes a POST; std::nullopt makes a GET,
        // which is how state asks.
        auto method = body ? http::Method::post : http::Method::get;
        std::optional<http::HttpResponse> response;
        http.send({api->url(path), method, body, {}}, [&](http::HttpResponse r) { response = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return response.has_value(); }));
        // A transport error or any status other than 200 records a failure and yields JSON null.
        if (!response || response->error || response->status != 200) {
            ADD_FAILURE() << path << " failed";
            return nullptr;
        }
        return response->value;
    }
    nlohmann::json state() { return control("/__control/state", std::nullopt); }
    /// The stand-in's log of the requests whose path `matches`.
    std::vector<nlohmann::json> requestsWhere(const std::function<bool(const std::string& path)>& matches)
    {
        const nlohmann::json server = state();
        std::vector<nlohmann::json> found;
        for (const auto& entry : server["requests"])
            if (matches(entry["path"].get<std::string>()))
                found.push_back(entry);
        return found;
    }
    /// How many requests the stand-in was sent to `path`.
    int requestsTo(const std::string& path)
    {
        // The match is exact, so "/v2/account" does not count requests to "/v2/account/x".
        return int(requestsWhere([&](const std::string& sent) { return sent == path; }).size());
    }
    void injectFault(const nlohmann::json& fault) { control("/__control/faults", fault); }

    /// Signs the device in as the phone and the app do together; installs both tokens.
    void signIn()
    {
        auto code = call<server::ApiAuthQrCode>([&](auto ok, auto fail) { api->createQrCode("Desk", ok, fail); });
        // Index 1 means the success callback ran; anything else aborts the sign-in.
        ASSERT_EQ(code.index(), 1u);
        control("/__control/qr/confirm", nlohmann::json{{"codeId", std::get<1>(code).id}});
        auto issued = call<server::ApiAuthTokens>(
            [&](auto ok, auto fail) { api->authQr(std::get<1>(code).id, ok, fail); });
        ASSERT_EQ(issued.index(), 1u);
        // Both tokens go into the token store the API client was built with, so the client's later
        // requests have them.
        tokens.setAuthToken(std::get<1>(issued).authToken);
        tokens.setRefreshToken(std::get<1>(issued).refreshToken);
    }

    // It is declared before server, so it is built before the server is given it and destroyed
    // after the server.
    runtime::VirtualScheduler serverClock; // the stand-in's injected delays wait on it
    std::unique_ptr<apiserver::ApiServer> server;
    runtime::QtScheduler scheduler;
    http::QtHttpClient http{scheduler, std::chrono::seconds(10)};
    server::ApiTokenStore tokens;
    std::string engineId;
    // Declared last, so it is destroyed first, before the HTTP client, token store and scheduler
    // it was built with.
    std::unique_ptr<server::ApiServiceBase> api;
};

/// Counts what the queue reports.
class CountingUploadEvents final : public server::UploadEventSink {
public:
    void uploadStarted(const std::string&) override { ++started; }
    void uploadCompleted(const std::string&, double) override { ++completed; }
    void uploadFailed(const std::string&, const server::ServiceError&, std::int64_t) override { ++failed; }
    int started = 0, completed = 0, failed = 0;
};

/// The whole queue against the stand-in, with its stores in a temporary folder.
class QueueAgainstStandIn : public StandInClientFixture {
protected:
    void SetUp() override
    {
        StandInClientFixture::SetUp();
        // Signing in before openQueue means the tokens are already in the store when the manager
        // is created.
        signIn();
        openQueue();
    }
    void TearDown() override { closeQueue(); }

    void openQueue()
    {
        // The manager takes the storage and the audio storage, so it is created last; closeQueue
        // resets it first.
        storage = std::make_unique<foundation::XFileStorageService>("xStorage", dir.path(), scheduler, debug);
        audioStorage = std::make_unique<server::AudioStorageManager>(files, *api, scheduler);
        manager = std::make_unique<server::ThreadsUploadManager>(*api, files, *storage, *audioStorage, events,
                                                                 scheduler);
    }
    void closeQueue()
    {
        manager.reset();
        audioStorage.reset();
        storage.reset();
    }
    /// A quit and a new start over the same files.
    void restart()
    {
        closeQueue();
        openQueue();
    }

    audio::AudioTrack recording(std::size_t bytes = 4096)
    {
        // The counter numbers each path, so every recording gets its own file.
        foundation::StoragePath path{"/" + std::to_string(++recordings_) + ".5", "ogg"};
        std::ofstream out(*files.fullPath(path), std::ios::binary);
        std::string data(bytes, '\0');
        // For the first recording (n = 1), byte 0 is 1 and byte 1 is (31 + 1) % 251 = 32, so
        // recordings differ in content as well as name.
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = char((i * 31 + recordings_) % 251);
        // The first four bytes are replaced by "OggS", so the file keeps exactly `bytes` bytes.
        out << "OggS" << data.substr(4);
        // The duration is 10 + n, so the first recording lasts 11.
        return audio::AudioTrack::make(10.0 + recordings_, path);
    }
    bool exists(const audio::AudioTrack& track) { return std::ifstream(*files.fullPath(track.path)).good(); }
    /// Stores a queue of `track` alone, as a quit left it, while no queue is open.
    void storeQueueOf(const audio::AudioTrack& track)
    {
        // This is a separate store over the same folder and key the manager reads; sync writes it
        // to disk before any queue opens.
        foundation::XFileStorageService store("xStorage", dir.path(), scheduler, debug);
        store.set(std::vector<server::UploadItem>{server::UploadItem::make(track, scheduler.wallNow())},
                  server::ThreadsUploadManager::queueStorageKey);
        store.sync();
    }

    bool idleAndEmpty()
    {
        // A queue that has not loaded yet also reports an empty queue, so isLoaded is checked too.
        return manager->isLoaded() && manager->state().kind == server::UploadState::Kind::idle &&
               manager->queue().empty() && !manager->currentItem();
    }
    bool paused() { return manager->state().kind == server::UploadState::Kind::paused; }

    /// Threads per uploaded file key.
    std::map<std::string, int> threadsPerKey()
    {
        std::map<std::string, int> out;
        const nlohmann::json server = state();
        // A key counted twice means one upload became two threads.
        for (const auto& thread : server["threads"])
            ++out[thread["remoteKey"].get<std::string>()];
        return out;
    }

    TempDir dir;
    foundation::Debug debug{scheduler};
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", scheduler};
    CountingUploadEvents events;
    std::unique_ptr<foundation::XFileStorageService> storage;
    std::unique_ptr<server::AudioStorageManager> audioStorage;
    std::unique_ptr<server::ThreadsUploadManager> manager;

private:
    int recordings_ = 0;
};

} // namespace murmurix::test
