/*
 * Checks a capacity-bounded, in-memory analytics client: once it is full, new event names and
 * errors push out the oldest, and calls made from several threads at once must all be kept.
 */
#include "platform/analytics/LocalAppAnalyticsClient.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murmurix::analytics;

namespace {

TEST(LocalAppAnalyticsClientTest, KeepsTheNewestNamesAndErrorsWithinCapacity)
{
    LocalAppAnalyticsClient client(3);
    client.configure();
    for (const char* name : {"a", "b", "c", "d"})
        client.logEvent(name);
    for (int code = 1; code <= 4; ++code)
        client.recordError({"Domain", code, "text"});
    // With capacity 3 and events a, b, c, d, the oldest "a" is dropped. Errors work the same way,
    // so codes 2 to 4 remain and the front holds 2.
    EXPECT_EQ(client.loggedEvents(), (std::vector<std::string>{"b", "c", "d"}));
    ASSERT_EQ(client.recordedErrors().size(), 3u);
    EXPECT_EQ(client.recordedErrors().front().code, 2);
    EXPECT_TRUE(client.isConfigured());
    EXPECT_FALSE(client.appInstanceId().has_value());
}

TEST(LocalAppAnalyticsClientTest, CallsFromSeveralThreadsLoseNothing)
{
    LocalAppAnalyticsClient client(10000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&client] {
            for (int i = 0; i < 1000; ++i) {
                client.logEvent("event");
                client.setUserId("user");
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The count is 4 threads × 1000 calls = 4000, which is under the capacity of 10000, so no
    // entry is evicted. A shortfall can only mean that a concurrent call was lost.
    EXPECT_EQ(client.loggedEvents().size(), 4000u);
    EXPECT_EQ(client.userId(), "user");
}

} // namespace
