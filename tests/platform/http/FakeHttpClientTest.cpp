/*
 * Checks the fake HTTP client's timing on a virtual scheduler: queued answers go to sends in the
 * order they were queued, an answer due at or after the client's timeout becomes a timeout error,
 * and no answer is ever delivered inside send.
 */
#include "platform/http/FakeHttpClient.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace murmurix::http;
using namespace murmurix;
using namespace std::chrono_literals;

namespace {

TEST(FakeHttpClientTest, SlowOrMissingAnswersTimeOutAtTheTimeout)
{
    runtime::VirtualScheduler scheduler;
    FakeHttpClient client(scheduler, 1'000ms);
    client.enqueue(FakeHttpClient::Answer::hang());
    // Due exactly at the 1000 ms timeout, so it loses to the timeout, as the second advance shows.
    client.enqueue(FakeHttpClient::Answer::json(200, "{}").after(1'000ms));
    client.enqueue(FakeHttpClient::Answer::json(200, "{}").after(999ms));
    std::vector<std::optional<HttpResponse>> got(3);
    for (int i = 0; i < 3; ++i)
        client.send({"http://h/x", Method::get, std::nullopt, {}}, [&got, i](HttpResponse r) { got[i] = r; });
    scheduler.advance(999ms);
    EXPECT_FALSE(got[0]);
    EXPECT_FALSE(got[1]);
    ASSERT_TRUE(got[2]);
    EXPECT_FALSE(got[2]->error);
    scheduler.advance(1ms);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(got[i]);
        ASSERT_TRUE(got[i]->error);
        EXPECT_EQ(got[i]->error->urlError, UrlErrorCode::timedOut);
    }
}

TEST(FakeHttpClientTest, AnswersComeLaterNeverInsideTheCall)
{
    runtime::VirtualScheduler scheduler;
    FakeHttpClient client(scheduler);
    bool answered = false;
    client.send({"http://h/x", Method::post, nlohmann::json{{"a", 1}}, {}}, [&](HttpResponse) { answered = true; });
    EXPECT_FALSE(answered);
    // The answer has no delay, yet it comes only when the scheduler runs its pending work.
    scheduler.runPending();
    EXPECT_TRUE(answered);
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].body, R"({"a":1})");
}

} // namespace
