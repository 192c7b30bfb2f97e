#pragma once

#include "app/views/QrSignIn.h"
#include "server/api/Continuation.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace murmurix::test {

/// The auth and account managers' QR calls, answered by the test: every call waits in its
/// queue until the test answers it.
class FakeQrSignIn final : public app::QrSignIn {
public:
    template <typename T>
    struct Call {
        std::string argument;
        server::Continuation<runtime::Result<T, server::ApiError>> answer;
    };

    std::deque<Call<server::ApiAuthQrCode>> codeRequests;
    std::deque<Call<bool>> checks;
    std::deque<Call<server::AuthProvision>> exchanges;
    std::deque<server::AuthProvision> applied;
    int codeRequestCount = 0;
    int checkCount = 0;
    int exchangeCount = 0;
    bool signedIn = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers;

    QCoro::Task<runtime::Result<server::ApiAuthQrCode, server::ApiError>> codeQr(std::string title) override
    {
        ++codeRequestCount;
        codeRequests.push_back({std::move(title), {}});
        co_return co_await server::Continuation(codeRequests.back().answer);
    }
    QCoro::Task<runtime::Result<bool, server::ApiError>> checkQrStatus(std::string codeId) override
    {
        ++checkCount;
        checks.push_back({std::move(codeId), {}});
        co_return co_await server::Continuation(checks.back().answer);
    }
    QCoro::Task<runtime::Result<server::AuthProvision, server::ApiError>> obtainProvision(std::string codeId) override
    {
        ++exchangeCount;
        exchanges.push_back({std::move(codeId), {}});
        co_return co_await server::Continuation(exchanges.back().answer);
    }
    QCoro::Task<void> applyAuthProvision(server::AuthProvision provision) override
    {
        applied.push_back(std::move(provision));
        // As the managers do: the new sign-in shows before the call returns.
        setSignedIn(true);
        co_return;
    }
    bool isSignedIn() const override { return signedIn; }
    void observeSignIn(QObject* receiver, std::function<void()> changed) override
    {
        observers.emplace_back(receiver, std::move(changed));
    }

    /// Signs the device in or out without a code, as a stored sign-in read late does, and tells
    /// the observers that are still alive.
    void setSignedIn(bool value)
    {
        signedIn = value;
        for (const auto& [receiver, changed] : observers)
            if (receiver)
                changed();
    }

    /// Forgets every call.
    void clear()
    {
        codeRequests.clear();
        checks.clear();
        exchanges.clear();
        applied.clear();
        codeRequestCount = checkCount = exchangeCount = 0;
    }

    /// Answers the oldest waiting call of `queue` and forgets it.
    template <typename T, typename A>
    static void answer(std::deque<Call<T>>& queue, A&& value)
    {
        auto call = std::move(queue.front());
        queue.pop_front();
        call.answer.resume(runtime::Result<T, server::ApiError>(std::forward<A>(value)));
    }
};

} // namespace murmurix::test
