/*
 * Tests the HTTP product client against a loopback server on the port its listen call returns. It
 * checks when the client posts a batch (at thirty queued events, or one second after the first
 * queued event on the virtual scheduler), what the JSON batch holds, and how the client keeps,
 * caps and resends events after a failed post. Events carry a numeric "n" property, so each posted
 * batch can be read back as a list of numbers and compared with a half-open range. Tests poll the
 * server's recorded requests with waitUntil, while flush timers and request timeouts run by
 * advancing the scheduler.
 */
#include "LoopbackHttpServer.h"

#include "platform/analytics/HttpProductAnalyticsClient.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace murmurix;
using namespace murmurix::analytics;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kApiKey = "0123456789abcdef0123456789abcdef";

class HttpProductAnalyticsClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A port of 0 fails the test. The port is kept so failure tests can reopen the server on
        // the same port after closing it.
        port_ = server_.listen();
        ASSERT_NE(port_, 0);
    }

    ProductAnalyticsConfiguration configuration() const
    {
        ProductAnalyticsConfiguration configuration;
        configuration.apiKey = kApiKey;
        configuration.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/batch";
        return configuration;
    }

    static Properties numbered(std::int64_t n) { return {{"n", n}}; }

    // Parses the body of the request at that index; at throws if fewer requests have arrived.
    json body(std::size_t request) const { return json::parse(server_.requests().at(request).body.toStdString()); }

    // The "n" property of every event of one posted batch, in order.
    std::vector<std::int64_t> numbersIn(std::size_t request) const
    {
        std::vector<std::int64_t> numbers;
        const json batch = body(request);
        for (const json& event : batch.at("events"))
            numbers.push_back(event.at("event_properties").at("n").get<std::int64_t>());
        return numbers;
    }

    // Half-open, so range(0, 3) is 0, 1, 2, which matches how track numbers its events.
    static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to)
    {
        std::vector<std::int64_t> numbers;
        for (std::int64_t n = from; n < to; ++n)
            numbers.push_back(n);
        return numbers;
    }

    static void track(HttpProductAnalyticsClient& client, std::int64_t from, std::int64_t to)
    {
        for (std::int64_t n = from; n < to; ++n)
            client.track("numbered", numbered(n));
    }

    runtime::VirtualScheduler scheduler_;
    LoopbackHttpServer server_;
    quint16 port_ = 0;
};

TEST_F(HttpProductAnalyticsClientTest, PostsOneBatchAsSoonAsThirtyEventsAreQueued)
{
    HttpProductAnalyticsClient client(configuration(), scheduler_);
    track(client, 0, 29);
    EXPECT_FALSE(client.isPosting());
    EXPECT_EQ(client.queuedEventCount(), 29u);

    // The thirtieth event triggers the post at once: the scheduler never advances, so elapsed
    // stays at 0 ms.
    client.track("numbered", numbered(29));
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 1 && !client.isPosting(); }));
    EXPECT_EQ(numbersIn(0), range(0, 30));
    EXPECT_EQ(client.queuedEventCount(), 0u);
    EXPECT_EQ(scheduler_.elapsed(), 0ms);
}

TEST_F(HttpProductAnalyticsClientTest, FlushesFewerEventsOneSecondAfterTheFirst)
{
    HttpProductAnalyticsClient client(configuration(), scheduler_);
    track(client, 0, 3);
    // Events arrive at 0 ms and 500 ms, and the flush comes at 1000 ms, counted from the first
    // queued event rather than the latest.
    scheduler_.advance(500ms);
    track(client, 3, 5);
    scheduler_.advance(499ms);
    EXPECT_FALSE(client.isPosting());
    EXPECT_EQ(client.queuedEventCount(), 5u);

    scheduler_.advance(1ms);
    // The queue empties as soon as the timer fires, before the server has seen the request.
    EXPECT_EQ(client.queuedEventCount(), 0u);
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 1 && !client.isPosting(); }));
    EXPECT_EQ(numbersIn(0), range(0, 5));

    // The next event starts a new interval of its own.
    track(client, 5, 6);
    scheduler_.advance(999ms);
    EXPECT_EQ(client.queuedEventCount(), 1u);
    scheduler_.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 2; }));
    EXPECT_EQ(numbersIn(1), range(5, 6));
}

TEST_F(HttpProductAnalyticsClientTest, BatchCarriesKeyTypedPropertiesUserIdAndIdentify)
{
    HttpProductAnalyticsClient client(configuration(), scheduler_);
    client.track("typed", Properties{{"text", std::string("x")}, {"integer", std::int64_t(3)}, {"double", 2.0},
                                     {"boolean", true}});
    client.track("bare", std::nullopt);
    client.setUserId("0A1B2C3D-4E5F-0A1B-2C3D-4E5F0A1B2C3D");
    client.identify({{"is-beta-user", true}});
    scheduler_.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 1; }));

    const LoopbackHttpServer::Request& request = server_.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/batch");
    EXPECT_EQ(request.contentType, "application/json");
    const json batch = body(0);
    EXPECT_EQ(batch.at("api_key"), kApiKey);
    const json& events = batch.at("events");
    // Three events, not four: setUserId adds no event and only stamps events recorded after it, so
    // identify carries the user id while typed does not.
    ASSERT_EQ(events.size(), 3u);

    const json& typed = events[0];
    EXPECT_EQ(typed.at("event_type"), "typed");
    EXPECT_TRUE(typed.at("event_properties").at("text").is_string());
    EXPECT_TRUE(typed.at("event_properties").at("integer").is_number_integer());
    // Integer and double properties stay distinct JSON number types.
    EXPECT_TRUE(typed.at("event_properties").at("double").is_number_float());
    EXPECT_TRUE(typed.at("event_properties").at("boolean").is_boolean());
    EXPECT_FALSE(typed.contains("user_id")) << "the user id applies only to later events";
    EXPECT_EQ(typed.at("device_id"), client.deviceId());
    EXPECT_EQ(typed.at("time"), 1767225600000) << "milliseconds of 2026-01-01T00:00:00Z";

    EXPECT_EQ(events[1].at("event_type"), "bare");
    EXPECT_FALSE(events[1].contains("event_properties"));

    const json& identify = events[2];
    EXPECT_EQ(identify.at("event_type"), "$identify");
    EXPECT_EQ(identify.at("user_properties"), json({{"$set", {{"is-beta-user", true}}}}));
    EXPECT_EQ(identify.at("user_id"), "0A1B2C3D-4E5F-0A1B-2C3D-4E5F0A1B2C3D");
}

struct FailureCase {
    const char* name;
    int scriptedStatus; // 0: the server never answers; -1: nothing listens
};

// Each failure case reuses the fixture's server, port and scheduler.
class FailedPostTest : public HttpProductAnalyticsClientTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedPostTest, KeepsItsEventsForTheNextBatch)
{
    const FailureCase failure = GetParam();
    ProductAnalyticsConfiguration configuration = this->configuration();
    HttpProductAnalyticsClient client(configuration, scheduler_);
    // For a negative status the server stops listening before any post; otherwise it answers the
    // next request with the scripted status.
    if (failure.scriptedStatus < 0)
        server_.close();
    else
        server_.scriptStatuses({failure.scriptedStatus});

    track(client, 0, 3);
    scheduler_.advance(1000ms);
    EXPECT_TRUE(client.isPosting());
    // With no answer, the post ends only when virtual time passes the request timeout. That time
    // is advanced only after the request has arrived.
    if (failure.scriptedStatus == 0) {
        ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 1; }));
        scheduler_.advance(configuration.requestTimeout);
    }
    ASSERT_TRUE(waitUntil([&] { return !client.isPosting(); }));
    // A failed post puts its three events back in the queue.
    EXPECT_EQ(client.queuedEventCount(), 3u);

    if (failure.scriptedStatus < 0) {
        ASSERT_EQ(server_.listen(port_), port_);
    }
    const std::size_t before = server_.requests().size();
    track(client, 3, 5);
    scheduler_.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == before + 1 && !client.isPosting(); }));
    // The resent batch holds the kept events 0 to 2 ahead of the new events 3 and 4, in order.
    EXPECT_EQ(numbersIn(before), range(0, 5));
    EXPECT_EQ(client.queuedEventCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedPostTest,
                         testing::Values(FailureCase{"ServerError", 500}, FailureCase{"ServiceUnavailable", 503},
                                         FailureCase{"NoAnswerBeforeTimeout", 0},
                                         FailureCase{"ConnectionRefused", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpProductAnalyticsClientTest, KeepsOnlyTheNewestEventsWhilePostsFail)
{
    ProductAnalyticsConfiguration configuration = this->configuration();
    // The cap is above the 30-event flush size, so trimming shows only after the second refused
    // batch.
    configuration.maxQueuedEvents = 40;
    HttpProductAnalyticsClient client(configuration, scheduler_);
    server_.close();

    track(client, 0, 30); // posted at once, refused
    ASSERT_TRUE(waitUntil([&] { return !client.isPosting(); }));
    EXPECT_EQ(client.queuedEventCount(), 30u);
    track(client, 30, 60); // 30 new events post again: the newest 40
    ASSERT_TRUE(waitUntil([&] { return !client.isPosting(); }));
    EXPECT_EQ(client.queuedEventCount(), 40u);

    ASSERT_EQ(server_.listen(port_), port_);
    track(client, 60, 61);
    scheduler_.advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return server_.requests().size() == 1 && !client.isPosting(); }));
    // The 30 + 30 refused events trim to the newest 40, numbers 20 to 59. Adding 60 then drops 20,
    // leaving 21 to 60 in the posted batch.
    EXPECT_EQ(numbersIn(0), range(21, 61));
}

TEST_F(HttpProductAnalyticsClientTest, CallsFromSeveralThreadsLoseNothing)
{
    // 1000 events in all. Posts triggered by queue size may leave a remainder, which the
    // one-second advance below flushes.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 125;
    HttpProductAnalyticsClient client(configuration(), scheduler_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&client, t] {
            for (int i = 0; i < kPerThread; ++i)
                client.track("threaded", Properties{{"thread", std::int64_t(t)}, {"i", std::int64_t(i)}});
        });
    for (auto& thread : threads)
        thread.join();
    // Waits for any post in flight to end before advancing time to flush what is left.
    ASSERT_TRUE(waitUntil([&] { return !client.isPosting(); }));
    scheduler_.advance(1000ms);

    // Re-parses every recorded body on each poll and counts events across all batches.
    auto receivedCount = [&] {
        std::size_t count = 0;
        for (std::size_t r = 0; r < server_.requests().size(); ++r)
            count += body(r).at("events").size();
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return receivedCount() == kThreads * kPerThread && !client.isPosting(); }));

    // Each thread's events arrive exactly once and in the order it sent them.
    std::vector<std::vector<std::int64_t>> perThread(kThreads);
    for (std::size_t r = 0; r < server_.requests().size(); ++r) {
        const json batch = body(r);
        for (const json& event : batch.at("events"))
            perThread.at(event.at("event_properties").at("thread").get<std::size_t>())
                .push_back(event.at("event_properties").at("i").get<std::int64_t>());
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(perThread[t], range(0, kPerThread)) << "thread " << t;
    EXPECT_EQ(client.queuedEventCount(), 0u);
}

TEST_F(HttpProductAnalyticsClientTest, EmptyEndpointPostsNothing)
{
    ProductAnalyticsConfiguration configuration = this->configuration();
    configuration.endpoint.clear();
    HttpProductAnalyticsClient client(configuration, scheduler_);
    track(client, 0, 30);
    EXPECT_FALSE(client.isPosting());
    // With no endpoint, events are dropped rather than queued: the count stays 0 after thirty
    // events and after the flush interval.
    EXPECT_EQ(client.queuedEventCount(), 0u);
    track(client, 30, 31);
    scheduler_.advance(1000ms);
    EXPECT_FALSE(client.isPosting());
    EXPECT_EQ(client.queuedEventCount(), 0u);
}

TEST(ProductAnalyticsConfigurationTest, AcceptsOnlyThirtyTwoLowerCaseHexDigitsAsApiKey)
{
    struct Case {
        std::string key;
        bool valid;
    };
    // Valid keys are exactly 32 lower-case hex digits. Upper case, 31 or 33 characters, a non-hex
    // letter and the empty string are all rejected.
    const std::vector<Case> cases = {
        {kApiKey, true},
        {"a1b2c3d4e5f60718293a4b5c6d7e8f90", true},
        {"A1B2C3D4E5F60718293A4B5C6D7E8F90", false},
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9", false},
        {"a1b2c3d4e5f60718293a4b5c6d7e8f900", false},
        {"g1b2c3d4e5f60718293a4b5c6d7e8f90", false},
        {"", false},
    };
    runtime::VirtualScheduler scheduler;
    for (const Case& c : cases) {
        EXPECT_EQ(ProductAnalyticsConfiguration::isValidApiKey(c.key), c.valid) << c.key;
        ProductAnalyticsConfiguration configuration;
        configuration.apiKey = c.key;
        // No endpoint, so constructing a client with a valid key sends nothing.
        configuration.endpoint.clear();
        if (c.valid) {
            EXPECT_NO_THROW(HttpProductAnalyticsClient(configuration, scheduler)) << c.key;
        } else {
            // An invalid key makes the constructor throw invalid_argument.
            EXPECT_THROW(HttpProductAnalyticsClient(configuration, scheduler), std::invalid_argument) << c.key;
        }
    }
}

TEST(ProductAnalyticsConfigurationTest, DefaultsAreThirtyEventsOneSecondAndTheBuildEndpoint)
{
    // A default-constructed configuration must carry the same values the manager's client is given
    // in the manager tests.
    const ProductAnalyticsConfiguration configuration;
    EXPECT_EQ(configuration.flushQueueSize, 30u);
    EXPECT_EQ(configuration.flushInterval, 1000ms);
    EXPECT_EQ(configuration.endpoint, ProductAnalyticsConfiguration::defaultEndpoint());
}

} // namespace
