#pragma once

#include "platform/runtime/Scheduler.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace murmurix::analytics {

/// A property value keeps its type on the wire: text, integer, double or boolean.
using PropertyValue = std::variant<std::string, std::int64_t, double, bool>;
/// Text-keyed properties of an event or of the user.
using Properties = std::map<std::string, PropertyValue>;

/// How a product-analytics client is made. Everything but the key has the library's default.
struct ProductAnalyticsConfiguration {
    /// The service's API key: 32 lower-case hexadecimal digits.
    std::string apiKey;
    /// A batch is posted as soon as this many new events are queued.
    std::size_t flushQueueSize = 30;
    /// ... or this long after the first of them was queued.
    runtime::Milliseconds flushInterval{1000};
    /// Where batches are posted. The default is the build's setting; when it is empty nothing is
    /// posted and flushed batches are dropped.
    std::string endpoint = defaultEndpoint();
    /// Events kept while posts fail; beyond it the oldest are dropped.
    std::size_t maxQueuedEvents = 1000;
    /// A post that has not finished after this long counts as failed.
    runtime::Milliseconds requestTimeout{30000};

    /// The endpoint this build was configured with (MURMURIX_PRODUCT_ANALYTICS_ENDPOINT).
    static std::string defaultEndpoint();
    /// True for exactly 32 characters of 0-9 and a-f.
    static bool isValidApiKey(const std::string& key);
};

/// The client library of the product-analytics service.
///
/// Every operation may be called from any thread, returns at once and never fails: events are
/// queued and delivered by the client on its own, and delivery problems stay inside it.
class ProductAnalyticsClient {
public:
    ProductAnalyticsClient() = default;
    ProductAnalyticsClient(const ProductAnalyticsClient&) = delete;
    ProductAnalyticsClient& operator=(const ProductAnalyticsClient&) = delete;
    virtual ~ProductAnalyticsClient() = default;

    /// Records an event of `eventType`, with `properties` when given.
    virtual void track(const std::string& eventType, const std::optional<Properties>& properties) = 0;
    /// Sets each of `userProperties` on the current user.
    virtual void identify(const Properties& userProperties) = 0;
    /// Events recorded from now on belong to `userId`.
    virtual void setUserId(const std::string& userId) = 0;
};

} // namespace murmurix::analytics
