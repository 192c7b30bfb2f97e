#pragma once

#include "platform/analytics/ProductAnalyticsClient.h"

#include <memory>

namespace murmurix::analytics {

/// The real product-analytics client: queues events and posts them as JSON batches over HTTP.
///
/// A batch is posted when `flushQueueSize` new events have been queued, or `flushInterval` after
/// the first of them, whichever comes first; its body is
/// `{"api_key": KEY, "events": [EVENT, ...]}`, one EVENT per track or identify call, oldest first.
/// One post is in flight at a time; events queued meanwhile wait for the next batch. When a post
/// fails (transport error, timeout or a status outside 2xx) its events are kept and go first in
/// the next batch, which the next queued events trigger; at most `maxQueuedEvents` are kept,
/// the oldest dropped first.
///
/// Threads: every call is thread-safe and never blocks on the network: callers only take a short
/// lock. The post runs on a worker thread of the client's own (a QNetworkAccessManager living
/// there); timers run on the scheduler. Destroying the client abandons unsent events.
class HttpProductAnalyticsClient final : public ProductAnalyticsClient {
public:
    /// Throws std::invalid_argument for a malformed API key or a zero flush queue size.
    /// `scheduler` must outlive the client.
    HttpProductAnalyticsClient(ProductAnalyticsConfiguration configuration, runtime::Scheduler& scheduler);
    ~HttpProductAnalyticsClient() override;

    void track(const std::string& eventType, const std::optional<Properties>& properties) override;
    void identify(const Properties& userProperties) override;
    void setUserId(const std::string& userId) override;

    /// Events waiting for a post (kept from failed posts and queued since), not those in flight.
    std::size_t queuedEventCount() const;
    /// True while a post is in flight.
    bool isPosting() const;
    /// The anonymous identity every event carries beside the user id: made anew per client.
    const std::string& deviceId() const;

private:
    class Core;
    std::shared_ptr<Core> core_;
};

} // namespace murmurix::analytics
