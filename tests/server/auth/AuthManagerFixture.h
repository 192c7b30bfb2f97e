#pragma once

#include "TestTokens.h"

#include "foundation/Debug.h"
#include "foundation/SecureStorageKeychainService.h"
#include "foundation/SecureStorageQueue.h"
#include "platform/http/FakeHttpClient.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/power/ResumeNotifier.h"
#include "platform/runtime/VirtualScheduler.h"
#include "server/api/ApiServiceBase.h"
#include "server/auth/AuthManager.h"
#include "support/StoreResult.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmurix::server {

inline void PrintTo(const AuthStatus& status, std::ostream* out)
{
    static const char* const names[] = {"refreshing", "idle", "deauthorized", "authorized"};
    *out << names[static_cast<int>(status.kind())];
    if (status.kind() == AuthStatus::Case::refreshing)
        *out << "(" << status.retryNumber() << ")";
}

} // namespace murmurix::server

namespace murmurix::test {

/// The auth manager over the scripted HTTP client, an in-memory keychain and virtual time.
/// Answers are scripted per path; without a script the refresh returns a fresh user token and
/// the account request the token's account.
class AuthManagerFixture : public testing::Test {
protected:
    using Answer = http::FakeHttpClient::Answer;
    using Status = server::AuthStatus;

    /// A request as the server saw it: its path and when it arrived.
    struct Seen {
        std::string path;
        std::chrono::milliseconds at;
    };

    AuthManagerFixture()
    {
        http.setHandler([this](const http::FakeHttpClient::Recorded& recorded) {
            std::string path = recorded.request.url.substr(std::string("http://127.0.0.1:3000").size());
            seen.push_back({path, scheduler.elapsed()});
            auto& queue = scripted[path];
            if (!queue.empty()) {
                Answer answer = queue.front();
                queue.pop_front();
                return answer;
            }
            if (path == "/v2/auth/refresh")
                return Answer::json(200, nlohmann::json{{"authToken", issued(issuedLifetime)}}.dump()).after(refreshLatency);
            if (path == "/v2/account")
                return Answer::json(200, R"({"id":"acc-7f3e","kind":"user","email":"me@example.com"})");
            return Answer::json(404, R"({"error":{"message":"no such call"}})");
        });
    }

    /// An access token that expires `left` from now on the virtual clock.
    std::string access(std::chrono::seconds left, const std::string& kind = "user", const std::string& id = "acc-7f3e")
    {
        nlohmann::json claims = accessClaims(unixSeconds(scheduler.wallNow() + left));
        claims["kind"] = kind;
        claims["id"] = id;
        return makeToken(claims);
    }
    /// An access token as the server issues it: "iat" its own now, which lies `deviceAhead`
    /// behind the virtual clock, and "exp" `lifetime` later.
    std::string issued(std::chrono::seconds lifetime)
    {
        const std::int64_t now = unixSeconds(scheduler.wallNow() - deviceAhead);
        nlohmann::json claims = accessClaims(now + lifetime.count());
        claims["iat"] = now;
        return makeToken(claims);
    }
    std::string refresh(const std::string& credentialKind = "qr")
    {
        nlohmann::json claims = refreshClaims(unixSeconds(scheduler.wallNow() + std::chrono::hours(24 * 30)));
        claims["credential"]["kind"] = credentialKind;
        return makeToken(claims);
    }
    server::AuthProvision provision(std::chrono::seconds left, const std::string& credentialKind = "qr")
    {
        return *server::AuthProvision::fromTokens(access(left), refresh(credentialKind));
    }

    /// Saves a signed-in state, as an earlier run would have.
    void saveSignedIn(const server::AuthProvision& saved) { server::AuthState{deviceId, saved}.save(storage); }

    /// Creates the manager and lets it start.
    void startManager()
    {
        manager = std::make_unique<server::AuthManager>(api, tokens, keychainQueue, scheduler, &resume, reporting());
        QObject::connect(manager.get(), &server::AuthManager::statusChanged, manager.get(),
                         [this] { statuses.push_back(manager->status()); });
        scheduler.runPending();
    }

    server::ManagerReporting reporting()
    {
        return {[this](const foundation::AnalyticsEvent& event) { events.push_back(event); }, &debug};
    }

    void script(const std::string& path, Answer answer) { scripted[path].push_back(std::move(answer)); }
    void script(const std::string& path, int times, const Answer& answer)
    {
        for (int i = 0; i < times; ++i)
            script(path, answer);
    }

    /// Times of the requests to `path`, in seconds since the start.
    std::vector<double> requestTimes(const std::string& path) const
    {
        std::vector<double> out;
        for (const Seen& request : seen)
            if (request.path == path)
                out.push_back(request.at.count() / 1000.0);
        return out;
    }

    /// Case names of the recorded events, in order.
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& event : events)
            names.emplace_back(event.caseName());
        return names;
    }
    int countEvents(std::string_view name) const
    {
        int count = 0;
        for (const auto& event : events)
            count += event.caseName() == name;
        return count;
    }

    /// The error carried by the first event named `name`.
    std::optional<foundation::AnalyticsError> firstError(std::string_view name) const
    {
        for (const auto& event : events)
            if (event.caseName() == name)
                if (auto error = std::get_if<foundation::AnalyticsError>(&event.value("error")))
                    return *error;
        return std::nullopt;
    }

    std::optional<std::string> keychainItem(const std::string& account)
    {
        auto copied = secrets.copyMatching({"murmurix-mac", account});
        return copied.ok() ? std::optional(copied.data) : std::nullopt;
    }
    std::optional<std::string> savedProvision() { return keychainItem(server::AuthState::provisionKey()); }

    runtime::VirtualScheduler scheduler;
    http::FakeHttpClient http{scheduler, std::chrono::milliseconds(30'000)};
    server::ApiTokenStore tokens;
    server::ApiServiceBase api{http, tokens, scheduler, server::ApiServiceConfig::local};
    keychain::FakeSecretStore secrets;
    foundation::SecureStorageKeychainService storage{secrets};
    foundation::SecureStorageQueue keychainQueue{storage, scheduler, foundation::SecureStorageQueue::Runner::caller};
    foundation::Debug debug{scheduler};
    power::ResumeNotifier resume;
    const std::string deviceId = "0b7e4c2a-1f3d-4e5b-9a8c-7d6e5f4a3b2c";

    /// What the server's unscripted refresh answers carry, how far this computer's clock runs
    /// ahead of the server's, and how long the answers take.
    std::chrono::seconds issuedLifetime = std::chrono::hours(1);
    std::chrono::seconds deviceAhead{0};
    std::chrono::milliseconds refreshLatency{0};

    std::map<std::string, std::deque<Answer>> scripted;
    std::vector<Seen> seen;
    std::vector<foundation::AnalyticsEvent> events;
    std::vector<Status> statuses;
    std::unique_ptr<server::AuthManager> manager;
};

} // namespace murmurix::test
