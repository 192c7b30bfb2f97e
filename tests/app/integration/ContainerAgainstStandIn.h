#pragma once

#include "app/integration/StandInEnvironment.h"
#include "app/shell/DependencyContainer.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"
#include "server/integration/StandInClientFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace murmurix::test {

/// How far this computer's clock is off the server's.
struct ClockCase {
    const char* name;
    std::chrono::seconds deviceAhead;
};
inline void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }
/// Clocks that people's computers keep: hours or minutes behind or ahead of the server, or in step.
inline auto skewedClocks()
{
    using namespace std::chrono_literals;
    return testing::Values(ClockCase{"ThreeHoursBehind", -3h}, ClockCase{"150sBehind", -150s}, ClockCase{"InStep", 0s},
                           ClockCase{"150sAhead", 150s}, ClockCase{"ThreeHoursAhead", 3h});
}
inline std::string clockCaseName(const testing::TestParamInfo<ClockCase>& info) { return info.param.name; }

/// An HTTP client that counts the exchanges still on their way through another one.
class CountingHttpClient final : public http::HttpClient {
public:
    explicit CountingHttpClient(http::HttpClient& inner) : inner_(inner) {}

    void send(http::HttpRequest request, http::ResponseHandler onResponse) override
    {
        ++pending;
        inner_.send(std::move(request), [this, onResponse = std::move(onResponse)](http::HttpResponse response) {
            --pending;
            onResponse(std::move(response));
        });
    }
    void upload(std::string filePath, std::string url, http::ProgressHandler onProgress,
                http::UploadHandler onDone) override
    {
        ++pending;
        inner_.upload(std::move(filePath), std::move(url), std::move(onProgress),
                      [this, onDone = std::move(onDone)](http::UploadResult result) {
                          --pending;
                          onDone(std::move(result));
                      });
    }

    int pending = 0;

private:
    http::HttpClient& inner_;
};

/// The application's own container, on the real network, against the stand-in in this process.
/// Both clocks are virtual and move together; the device's runs `deviceAhead` ahead of the
/// server's (behind when negative).
class ContainerAgainstStandIn : public StandInClientFixture {
protected:
    explicit ContainerAgainstStandIn(std::chrono::seconds deviceAhead)
        : deviceClock{runtime::VirtualScheduler::defaultStart() + deviceAhead}
    {
    }

    void SetUp() override
    {
        StandInClientFixture::SetUp();
        start();
    }
    void TearDown() override { quit(); }

    /// A start of the application over the same keyring, folders and stand-in.
    void start()
    {
        shell::DependencyContainer::Environment env = standInEnvironment(server->baseUrl().toStdString());
        env.scheduler = &deviceClock;
        env.debug = &debug;
        env.secretStore = &secrets;
        // Requests are timed by the real clock: the virtual ones wait for them (advance()).
        env.http = &appHttp;
        env.audioHardware = &hardware;
        env.capturePermissions = &permissions;
        env.mainWindow = &noWindow;
        env.fileStorage = [this]() -> foundation::FileStorageServiceDefault& { return files; };
        env.xStorage = [this]() -> foundation::XFileStorageService& {
            xStorage = std::make_unique<foundation::XFileStorageService>("xStorage", dir.path(), deviceClock, debug);
            return *xStorage;
        };
        container = std::make_unique<shell::DependencyContainer>(env);
    }
    void quit()
    {
        container.reset();
        xStorage.reset();
    }

    /// Signs in as the login screen does, with tokens the stand-in issues for account "A", and
    /// waits until the account is known.
    void signIn()
    {
        server::AuthManager& auth = container->authManager();
        ASSERT_TRUE(pump([&] { return auth.status() == server::AuthStatus::deauthorized(); }));
        const nlohmann::json issued = control("/__control/tokens", nlohmann::json{{"accountId", "A"}});
        auto provision = server::AuthProvision::fromTokens(issued["authToken"].get<std::string>(),
                                                            issued["refreshToken"].get<std::string>());
        ASSERT_TRUE(provision);
        container->accountManager().applyAuthProvision(*provision);
        ASSERT_TRUE(pump([&] {
            return auth.status() == server::AuthStatus::authorized() &&
                   container->accountManager().account().kind == server::AccountKind::registered;
        }));
    }

    /// Runs the event loop and what is due on both clocks until `done` holds.
    bool pump(const std::function<bool()>& done)
    {
        return waitFor([&] {
            serverClock.runPending();
            deviceClock.runPending();
            return done();
        });
    }
    /// Moves both clocks on together in steps; after each step the exchanges it started, and
    /// those their answers start, complete before time moves on.
    void advance(std::chrono::milliseconds by)
    {
        using namespace std::chrono_literals;
        for (auto done = 0ms; done < by; done += 500ms) {
            serverClock.advance(500ms);
            deviceClock.advance(500ms);
            ASSERT_TRUE(pump([&] { return appHttp.pending == 0; })) << "an exchange did not complete";
        }
    }

    runtime::VirtualScheduler deviceClock;
    CountingHttpClient appHttp{http};
    TempDir dir;
    foundation::Debug debug{deviceClock};
    keychain::FakeSecretStore secrets;
    hal::VirtualAudioHardware hardware;
    tcc::FakeCapturePermissions permissions;
    NoWindow noWindow;
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", deviceClock};
    std::unique_ptr<foundation::XFileStorageService> xStorage;
    std::unique_ptr<shell::DependencyContainer> container;
};

} // namespace murmurix::test
