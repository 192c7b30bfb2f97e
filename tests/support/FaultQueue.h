#pragma once

#include "platform/http/FakeHttpClient.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace murmurix::test {

inline bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// How many of the requests sent so far went to an address ending with `pathSuffix`.
inline std::size_t requestsTo(const http::FakeHttpClient& http, const std::string& pathSuffix)
{
    std::size_t n = 0;
    for (const auto& sent : http.requests())
        n += endsWith(sent.request.url, pathSuffix);
    return n;
}

/// The answers a scripted server gives in place of its usual one: each is queued for the next call
/// whose address ends with a path suffix and given once, in the order queued.
class FaultQueue {
public:
    using Answer = http::FakeHttpClient::Answer;

    void add(const std::string& pathSuffix, Answer answer) { queued_[pathSuffix].push_back(std::move(answer)); }
    /// The next fault queued for `url`, taken off its queue.
    std::optional<Answer> take(const std::string& url)
    {
        for (auto& [suffix, queued] : queued_) {
            if (!queued.empty() && endsWith(url, suffix)) {
                Answer answer = queued.front();
                queued.pop_front();
                return answer;
            }
        }
        return std::nullopt;
    }
    void clear() { queued_.clear(); }

private:
    std::map<std::string, std::deque<Answer>> queued_;
};

} // namespace murmurix::test
