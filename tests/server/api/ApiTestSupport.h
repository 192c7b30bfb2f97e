/*
 * Wires an ApiServiceBase to a scripted HTTP client and a virtual scheduler, so tests queue
 * answers, run time by hand and inspect what was sent.
 */
#pragma once

#include "platform/http/FakeHttpClient.h"
#include "platform/runtime/VirtualScheduler.h"
#include "server/api/ApiServiceBase.h"
#include "support/StoreResult.h"

#include <gtest/gtest.h>

#include <variant>

namespace murmurix::test {

/// An API client over the scripted HTTP client and a virtual clock.
class ApiFixture : public testing::Test {
protected:
    using Answer = http::FakeHttpClient::Answer;

    // Both tokens start set so requests carry a bearer by default.
    ApiFixture()
    {
        tokens.setAuthToken("access");
        tokens.setRefreshToken("refresh");
    }

    /// What a call ended with: the value, the error, or nothing yet.
    template <typename T>
    using Outcome = std::variant<std::monostate, T, server::ApiError>;

    // The callbacks keep a reference to outcome, so it must outlive delivery.
    template <typename T>
    std::pair<server::OnSuccess<T>, server::OnFailure> capture(Outcome<T>& outcome)
    {
        return {[&outcome](T value) { outcome = std::move(value); },
                [&outcome](server::ApiError error) { outcome = std::move(error); }};
    }

    // Needs at least one recorded request.
    const http::FakeHttpClient::Recorded& lastRequest() const { return http.requests().back(); }
    // Returns the first header with exactly that name, or nothing.
    std::optional<std::string> header(const std::string& name) const
    {
        for (const auto& [key, value] : lastRequest().request.headers)
            if (key == name)
                return value;
        return std::nullopt;
    }

    runtime::VirtualScheduler scheduler;
    http::FakeHttpClient http{scheduler, std::chrono::milliseconds(30'000)};
    server::ApiTokenStore tokens;
    std::string engineId;
    // Declared after scheduler, http and tokens, so those exist when api is built; the callback
    // reads engineId at each call.
    server::ApiServiceBase api{http, tokens, scheduler, server::ApiServiceConfig::local,
                               server::ApiServiceBase::Options{std::nullopt, [this] { return engineId; }}};
};

} // namespace murmurix::test
