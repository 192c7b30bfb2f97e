#pragma once

#include "app/shell/DependencyContainer.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MainWindowCloseControl.h"
#include "foundation/Debug.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/SecureStorageKeychainService.h"
#include "foundation/XFileStorageService.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/http/FakeHttpClient.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "server/auth/AuthState.h"
#include "support/Base64Url.h"
#include "support/FaultQueue.h"
#include "support/FillingDiskEncoder.h"
#include "support/TempDir.h"
#include "support/UploadRoadAnswer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace murmurix::test {

/// The main window's close button as the recorder sees it; records every call.
class RecordingCloseControl final : public audio::MainWindowCloseControl {
public:
    void setMainWindowCloseDisabled(bool disabled) override { calls.push_back(disabled); }
    std::vector<bool> calls;
};

/// The whole platform under the services, in memory and in virtual time: a scripted server that
/// answers every endpoint well unless a fault is queued, a keyring, a virtual sound card with a
/// microphone and speakers, and the stores in a temporary folder. container() builds the real
/// DependencyContainer over it.
class FakeServices {
public:
    using Answer = http::FakeHttpClient::Answer;

    static constexpr const char* accountId = "acc-7f3e";
    static constexpr const char* email = "kim@example.com";

    /// On its own virtual time, or on `sharedScheduler` (a QML test shell's).
    explicit FakeServices(runtime::VirtualScheduler* sharedScheduler = nullptr)
        : scheduler(sharedScheduler ? *sharedScheduler : *(ownScheduler_ = std::make_unique<runtime::VirtualScheduler>()))
    {
        mic = hardware.addDevice({"mic-1", hal::interleavedFloatFormat(48000, 1), std::nullopt});
        speakers = hardware.addDevice({"speakers-1", std::nullopt, hal::interleavedFloatFormat(48000, 2)});
        hardware.setDefaultInputDevice(mic);
        hardware.setDefaultSystemOutputDevice(speakers);
        permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized);
        permissions.setSystemAudioPreflight(0);
        http.setHandler([this](const http::FakeHttpClient::Recorded& sent) { return answer(sent); });
    }
    ~FakeServices() { services.reset(); }

    /// A signed-in device: a provision whose access token is valid for an hour, in the keyring.
    void signIn()
    {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(scheduler.wallNow().time_since_epoch()).count();
        foundation::SecureStorageKeychainService keychain(secrets);
        server::AuthState state{"6f1c2b7e-0d7a-4a57-9c57-0f4c3f0d9a11",
                                server::AuthProvision::fromTokens(accessToken(now + 3600), refreshToken(now + 86400))};
        state.save(keychain);
    }

    /// Queues `answer` for the next call whose address ends with `pathSuffix`.
    void fault(const std::string& pathSuffix, Answer answer) { faults.add(pathSuffix, std::move(answer)); }

    shell::DependencyContainer::Environment environment()
    {
        shell::DependencyContainer::Environment env;
        env.scheduler = &scheduler;
        env.debug = &debug;
        env.secretStore = &secrets;
        env.keychainRunner = foundation::SecureStorageQueue::Runner::caller;
        env.http = &http;
        env.audioHardware = &hardware;
        env.capturePermissions = &permissions;
        env.mainWindow = &closeControl;
        env.encoderFactory = test::fillingDiskEncoder(diskFull);
        env.fileStorage = [this]() -> foundation::FileStorageServiceDefault& { return files; };
        env.xStorage = [this]() -> foundation::XFileStorageService& {
            xStorage = std::make_unique<foundation::XFileStorageService>(
                "xStorage", dir.path(), scheduler, debug, foundation::XFileStorageService::Writer::caller);
            return *xStorage;
        };
        env.apiConfig = server::ApiServiceConfig::local;
        env.maxRecordDuration = [this] { return maxRecordDurationSec; };
        env.transcriptionEngineId = [] { return std::string(); };
        env.track = [this](const foundation::AnalyticsEvent& event) { events.push_back(event.description()); };
        env.readUploadQueueInline = true;
        return env;
    }

    /// The container, made at the first call.
    shell::DependencyContainer& container()
    {
        if (!services)
            services = std::make_unique<shell::DependencyContainer>(environment());
        return *services;
    }

    /// Lets everything that is due now run, including what that work posts and what the capture
    /// does on its own queues.
    void settle()
    {
        for (int i = 0; i < 50; ++i) {
            if (services)
                services->audioCapture().waitUntilIdle();
            scheduler.runPending();
        }
    }
    /// Moves time on once what is due now has run: news that the capture's queues posted before
    /// the call (a device removed, say) is handled at the time it came, not after the move.
    void advance(std::chrono::milliseconds by)
    {
        settle();
        scheduler.advance(by);
        settle();
    }

    /// The events whose description starts with `prefix`, in order.
    std::vector<std::string> eventsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    std::size_t requestsTo(const std::string& pathSuffix) const { return test::requestsTo(http, pathSuffix); }

    static std::string accessToken(std::int64_t exp)
    {
        return token({{"id", accountId}, {"kind", "user"}, {"credential", {{"kind", "qr"}}}, {"exp", exp}});
    }
    static std::string refreshToken(std::int64_t exp)
    {
        return token({{"credential", {{"kind", "qr"}, {"token", "rt-test"}}}, {"exp", exp}});
    }

private:
    std::unique_ptr<runtime::VirtualScheduler> ownScheduler_;

public:
    TempDir dir;
    runtime::VirtualScheduler& scheduler;
    foundation::Debug debug{scheduler};
    keychain::FakeSecretStore secrets;
    http::FakeHttpClient http{scheduler, std::chrono::milliseconds(60'000)};
    hal::VirtualAudioHardware hardware;
    /// Set: the recordings' disk is full.
    std::atomic<bool> diskFull = false;
    hal::AudioObjectID mic = 0;
    hal::AudioObjectID speakers = 0;
    tcc::FakeCapturePermissions permissions;
    RecordingCloseControl closeControl;
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", scheduler};
    std::unique_ptr<foundation::XFileStorageService> xStorage;
    double maxRecordDurationSec = 6000;
    std::vector<std::string> events;
    FaultQueue faults;
    std::unique_ptr<shell::DependencyContainer> services;

private:
    static std::string token(const nlohmann::json& payload)
    {
        return base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(payload.dump()) + "." +
               base64Url("signature");
    }
    Answer answer(const http::FakeHttpClient::Recorded& sent)
    {
        if (auto fault = faults.take(sent.request.url))
            return *fault;
        if (endsWith(sent.request.url, "/v2/account"))
            return Answer::json(200, nlohmann::json{{"id", accountId}, {"kind", "user"}, {"email", email}}.dump());
        if (endsWith(sent.request.url, "/v2/auth/refresh")) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(scheduler.wallNow().time_since_epoch());
            return Answer::json(200, nlohmann::json{{"authToken", accessToken(now.count() + 3600)}}.dump());
        }
        return uploadRoadAnswer(http, sent);
    }
};

} // namespace murmurix::test
