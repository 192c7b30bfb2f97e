/*
 * Drives LoginViewModel through FakeQrSignIn on virtual time. The test answers each queued code
 * request, status check and provision exchange by hand, and moves the scheduler's clock to fire
 * the poll timer. The flow under test is: request a code, render it, check its status every
 * pollInterval (2 s here), exchange a confirmed code, apply the provision and report the login. A
 * code is renewed when it expires, and any failure is retried 2 s later. Standard output is
 * captured for each test; the lines the model prints are both asserted and echoed to stderr when a
 * test fails.
 */
#include "app/views/LoginViewModel.h"

#include "FakeQrSignIn.h"
#include "platform/qr/FakeQrRenderer.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

namespace murmurix::app {
namespace {

using namespace std::chrono_literals;
using server::ApiError;
using test::FakeQrSignIn;

class LoginViewModelTest : public testing::Test {
public:
    // The view model prints to stdout, and so do failed expectations: a failure shows both.
    void SetUp() override { testing::internal::CaptureStdout(); }
    // Once printedLines has ended the capture there is nothing left to take, so rest stays empty
    // and only the saved text is echoed.
    void TearDown() override
    {
        const std::string rest = stdoutTaken_ ? "" : testing::internal::GetCapturedStdout();
        if (HasFailure()) {
            std::cerr << printed_ << rest;
        }
    }

    // Builds a new model and keeps a raw pointer to the renderer before ownership moves into the
    // model, so renderer dangles once model is reset. Unless the sign-in object already reports a
    // login, the new model asks for a code at once, so a request waits in the queue right after
    // start.
    void start()
    {
        auto fakeRenderer = std::make_unique<qr::FakeQrRenderer>();
        renderer = fakeRenderer.get();
        model = std::make_unique<LoginViewModel>(signInPtr, std::move(fakeRenderer), scheduler, "Studio-PC");
        // Counts isLoggedInChanged emissions; the tests expect exactly one for each login.
        QObject::connect(model.get(), &LoginViewModel::isLoggedInChanged, [this] { ++loggedInSignals; });
    }

    /// A code of the stand-in's shape that expires `seconds` from now.
    server::ApiAuthQrCode code(const std::string& id, double seconds)
    {
        // Seconds since the epoch on the scheduler's wall clock, the unit the code's expiry is
        // given in.
        const double now = std::chrono::duration<double>(scheduler.wallNow().time_since_epoch()).count();
        return server::ApiAuthQrCode{id, "Studio-PC", now + seconds, true, std::nullopt};
    }
    void answerCode(const std::string& id, double expiresInSec)
    {
        FakeQrSignIn::answer(signIn.codeRequests, code(id, expiresInSec));
    }
    static server::AuthProvision provision()
    {
        server::AuthProvision p;
        p.id = "prov-1";
        return p;
    }
    static ApiError networkDown() { return ApiError(ApiError::Kind::notConnected); }

    /// Everything printed so far, one entry per line; call once.
    std::vector<std::string> printedLines()
    {
        // Ends the stdout capture, so this may run only once per test; TearDown then echoes only
        // what was saved here.
        stdoutTaken_ = true;
        printed_ = testing::internal::GetCapturedStdout();
        std::istringstream text(printed_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    runtime::VirtualScheduler scheduler;
    // The model shares ownership of the sign-in object, and signIn is a plain reference for the
    // test's own calls and checks.
    std::shared_ptr<FakeQrSignIn> signInPtr = std::make_shared<FakeQrSignIn>();
    FakeQrSignIn& signIn = *signInPtr;
    qr::FakeQrRenderer* renderer = nullptr;
    std::unique_ptr<LoginViewModel> model;
    int loggedInSignals = 0;

private:
    bool stdoutTaken_ = false;
    std::string printed_;
};

TEST_F(LoginViewModelTest, ConfirmedCodeSignsInOnceAndPollingStops)
{
    start();
    ASSERT_EQ(signIn.codeRequests.size(), 1u);
    EXPECT_EQ(signIn.codeRequests.front().argument, "Studio-PC");
    EXPECT_TRUE(model->isLoading());
    EXPECT_FALSE(model->hasQrCodeImage());

    answerCode("c1", 60);
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(model->hasQrCodeImage());
    EXPECT_EQ(model->qrCodeImage().size(), QSize(600, 600));
    EXPECT_EQ(renderer->renderedContents, std::vector<std::string>{"c1"});

    // Polling starts once the code is shown, and the first check comes one full interval later, at
    // 2000 ms, not at once.
    scheduler.advance(1999ms);
    EXPECT_EQ(signIn.checkCount, 0) << "the first check comes 2 s after polling starts";
    scheduler.advance(1ms);
    ASSERT_EQ(signIn.checks.size(), 1u);
    EXPECT_EQ(signIn.checks.front().argument, "c1");
    // Answering false leaves the code pending, so the next tick, 2 s later, starts the second
    // check.
    FakeQrSignIn::answer(signIn.checks, false);

    scheduler.advance(2s);
    ASSERT_EQ(signIn.checks.size(), 1u);
    // A true answer leads straight to the exchange for the same code id, without waiting for a
    // tick.
    FakeQrSignIn::answer(signIn.checks, true);
    ASSERT_EQ(signIn.exchanges.size(), 1u);
    EXPECT_EQ(signIn.exchanges.front().argument, "c1");
    EXPECT_FALSE(model->isLoggedIn()) << "signed in only once the provision is applied";

    FakeQrSignIn::answer(signIn.exchanges, provision());
    ASSERT_EQ(signIn.applied.size(), 1u);
    EXPECT_EQ(signIn.applied.front().id, "prov-1");
    EXPECT_TRUE(model->isLoggedIn());

    // Twenty more seconds with no further check and no new code show that polling ended at the
    // sign-in: two checks, one code, one signal.
    scheduler.advance(20s);
    EXPECT_EQ(signIn.checkCount, 2);
    EXPECT_EQ(signIn.codeRequestCount, 1);
    EXPECT_EQ(loggedInSignals, 1);
    EXPECT_EQ(printedLines(), (std::vector<std::string>{"QR code generated successfully c1",
                                                        "Start checking code status...", "Checked code status: false",
                                                        "Checked code status: true", "Authenticated successfully!"}));
}

TEST_F(LoginViewModelTest, OneCheckAtATimeSoASlowConfirmationSignsInOnce)
{
    start();
    answerCode("c1", 60);
    scheduler.advance(2s);
    ASSERT_EQ(signIn.checks.size(), 1u);
    // The ticks at 4 s and 6 s fall while the first check is unanswered, and neither may start
    // another one.
    scheduler.advance(4s);
    EXPECT_EQ(signIn.checkCount, 1) << "ticks while a check is in flight start no second one";

    FakeQrSignIn::answer(signIn.checks, true);
    // After the confirmation no more checks run, and exactly one exchange is started.
    scheduler.advance(10s);
    EXPECT_EQ(signIn.checkCount, 1);
    ASSERT_EQ(signIn.exchangeCount, 1);
    FakeQrSignIn::answer(signIn.exchanges, provision());
    EXPECT_EQ(signIn.applied.size(), 1u);
    EXPECT_EQ(loggedInSignals, 1);
}

TEST_F(LoginViewModelTest, ExpiredCodeIsRenewedAndItsImageStaysUntilTheNextIsRendered)
{
    start();
    // The code lives 5 s, so after checks at 2 s and 4 s the tick at 6 s finds it expired and asks
    // for a new one.
    answerCode("c1", 5);
    const QImage first = model->qrCodeImage();

    scheduler.advance(2s);
    FakeQrSignIn::answer(signIn.checks, false);
    scheduler.advance(2s);
    FakeQrSignIn::answer(signIn.checks, false);
    scheduler.advance(2s); // 6 s: past the expiry
    EXPECT_EQ(signIn.checkCount, 2);
    ASSERT_EQ(signIn.codeRequests.size(), 1u);
    EXPECT_TRUE(model->isLoading());
    // While the renewal is pending the model reports loading but keeps showing the old code's
    // image.
    EXPECT_EQ(model->qrCodeImage(), first);

    renderer->bitmapFailure.reset();
    answerCode("c2", 60);
    EXPECT_EQ(renderer->renderedContents, (std::vector<std::string>{"c1", "c2"}));
    scheduler.advance(2s);
    ASSERT_EQ(signIn.checks.size(), 1u);
    // Polling goes on with the new code, checking c2 one interval after it arrived.
    EXPECT_EQ(signIn.checks.front().argument, "c2");
}

TEST_F(LoginViewModelTest, CodeExpiredByTheFirstTickIsReplacedThenWithoutACheck)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds expiresIn;
    };
    // At -1 s the code is already past when it arrives. At pollInterval it expires exactly when
    // the first tick reads the clock, and that also counts as expired.
    const Case cases[] = {
        {"expired on arrival", -1s},
        {"expiring at the very tick", LoginViewModel::pollInterval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        start();
        // The expiry as the tick reads the clock, to the last bit.
        const double expiry = std::chrono::duration<double>((scheduler.wallNow() + c.expiresIn).time_since_epoch()).count();
        FakeQrSignIn::answer(signIn.codeRequests, server::ApiAuthQrCode{"c1", "Studio-PC", expiry, true, std::nullopt});
        // At the first tick the code is seen as expired, so a second code request starts instead
        // of a check.
        scheduler.advance(LoginViewModel::pollInterval);
        EXPECT_EQ(signIn.checkCount, 0);
        EXPECT_EQ(signIn.codeRequestCount, 2);
        // Releasing the model stops its timers before the next case builds a new one.
        model.reset();
    }
}

// The code's lifetime is read against the server's time in its answer, counted down from the
// answer's arrival: this computer's clock may be hours off.
TEST_F(LoginViewModelTest, CodeLivesByTheServersClockWhateverThisComputersClockSays)
{
    struct Case {
        const char* name;
        std::chrono::seconds localAhead;
    };
    const Case cases[] = {
        {"3 h behind", -3h}, {"150 s behind", -150s}, {"in step", 0s}, {"150 s ahead", 150s}, {"3 h ahead", 3h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        start();
        // The server is 0.4 s into the second its Date header names; the code lives 60 s.
        const auto serverNow = scheduler.wallNow() - c.localAhead + 400ms;
        const double expiry = std::chrono::duration<double>((serverNow + 60s).time_since_epoch()).count();
        // The last field carries the server's time from its answer, here the whole second before
        // serverNow, as a Date header would state it.
        FakeQrSignIn::answer(signIn.codeRequests,
                             server::ApiAuthQrCode{"c1", "Studio-PC", expiry, true, serverNow - 400ms});
        // Twenty-nine ticks bring the clock to 58 s after the code arrived; each tick finds the
        // code alive and checks it.
        for (int tick = 1; tick <= 29; ++tick) {
            scheduler.advance(2s);
            ASSERT_EQ(signIn.checks.size(), 1u) << "tick " << tick;
            FakeQrSignIn::answer(signIn.checks, false);
        }
        EXPECT_EQ(signIn.codeRequestCount, 1) << "still alive at 58 s";
        // The header's second may have been nearly over: the code is taken to end up to 1 s early.
        scheduler.advance(2s);
        // Worked example for any clock offset: the expiry is 60.4 s after the header's second, and
        // with up to 1 s taken off, the code may end as early as 59.4 s. The tick at 60 s
        // therefore renews the code instead of checking it.
        EXPECT_EQ(signIn.checkCount, 29);
        EXPECT_EQ(signIn.codeRequestCount, 2) << "renewed at 60 s";
        model.reset();
    }
}

TEST_F(LoginViewModelTest, AnyFailureClearsTheImageAndStartsOverTwoSecondsLater)
{
    struct Case {
        const char* name;
        std::function<void(LoginViewModelTest&)> fail;
    };
    // Each case fails a different step: the code request, the status check of c1, or the exchange
    // after a confirmed check.
    const Case cases[] = {
        {"code request", [](LoginViewModelTest& t) { FakeQrSignIn::answer(t.signIn.codeRequests, networkDown()); }},
        {"status check",
         [](LoginViewModelTest& t) {
             t.answerCode("c1", 60);
             t.scheduler.advance(2s);
             FakeQrSignIn::answer(t.signIn.checks, networkDown());
         }},
        {"code exchange",
         [](LoginViewModelTest& t) {
             t.answerCode("c1", 60);
             t.scheduler.advance(2s);
             FakeQrSignIn::answer(t.signIn.checks, true);
             FakeQrSignIn::answer(t.signIn.exchanges, ApiError::httpError(500, "unknown"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        start();
        c.fail(*this);
        EXPECT_FALSE(model->isLoading());
        EXPECT_FALSE(model->hasQrCodeImage());
        // The number of checks so far is kept so the wait below can show that no tick starts
        // another one.
        const int checks = signIn.checkCount;
        // The retry fires exactly 2 s after the failure: nothing has happened at 1999 ms, and a
        // new code request exists at 2000 ms.
        scheduler.advance(1999ms);
        EXPECT_EQ(signIn.codeRequestCount, 1);
        EXPECT_EQ(signIn.checkCount, checks) << "polling stops while waiting to retry";
        scheduler.advance(1ms);
        EXPECT_EQ(signIn.codeRequestCount, 2);
        EXPECT_TRUE(model->isLoading());
        EXPECT_FALSE(model->isLoggedIn());
        EXPECT_TRUE(signIn.applied.empty());
        model.reset();
    }
    const auto lines = printedLines();
    // Each of the three failures prints one retry line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Retrying authentication..."), 3);
}

TEST_F(LoginViewModelTest, RetriesWithoutLimitWhileTheServerCannotBeReached)
{
    start();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_EQ(signIn.codeRequestCount, attempt);
        FakeQrSignIn::answer(signIn.codeRequests, networkDown());
        // Each unreachable answer is retried after 2 s, so five failures lead to a sixth request,
        // with no cap on attempts.
        scheduler.advance(2s);
    }
    EXPECT_EQ(signIn.codeRequestCount, 6);
}

TEST_F(LoginViewModelTest, NoSecondRequestWhileOneRuns)
{
    start();
    // A fetch while the first request is still unanswered is ignored, and 10 s of ticks add no
    // other request.
    model->fetchLoginCode();
    scheduler.advance(10s);
    EXPECT_EQ(signIn.codeRequestCount, 1);
}

TEST_F(LoginViewModelTest, LateAnswersForALeftCodeAreDropped)
{
    struct Case {
        const char* name;
        runtime::Result<bool, ApiError> lateAnswer;
    };
    const Case cases[] = {{"confirmed", true}, {"failed", networkDown()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        start();
        // c1 lives 3 s. Its check at 2 s stays unanswered, and the tick at 4 s replaces c1 with
        // c2.
        answerCode("c1", 3);
        scheduler.advance(2s); // check of c1, unanswered
        scheduler.advance(2s); // c1 expired: new code
        answerCode("c2", 60);
        scheduler.advance(2s);
        ASSERT_EQ(signIn.checks.size(), 2u) << "the new code is checked while the old check still hangs";
        EXPECT_EQ(signIn.checks.back().argument, "c2");

        // Resumes c1's hanging check, the oldest in the queue, with the case's ready-made result.
        auto late = std::move(signIn.checks.front());
        signIn.checks.pop_front();
        late.answer.resume(c.lateAnswer);
        // Neither a late true nor a late failure may touch the current code: no exchange starts,
        // no retry is scheduled, and c2's image stays.
        EXPECT_EQ(signIn.exchangeCount, 0);
        EXPECT_TRUE(model->hasQrCodeImage());

        FakeQrSignIn::answer(signIn.checks, false);
        scheduler.advance(2s);
        EXPECT_EQ(signIn.checks.size(), 1u) << "c2 is still polled";
        EXPECT_EQ(signIn.codeRequestCount, 2);
        model.reset();
    }
    const auto lines = printedLines();
    // Neither late answer may print a retry line or a confirmation line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Retrying authentication..."), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Checked code status: true"), 0);
}

TEST_F(LoginViewModelTest, RenderingFailureShowsNoStaleImageAndPollingGoesOn)
{
    struct Case {
        const char* name;
        bool failBitmap;
    };
    // In each case one of the renderer's two outputs, the bitmap or the pdf, fails for the second
    // code.
    for (const Case c : {Case{"bitmap", true}, Case{"pdf", false}}) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        start();
        answerCode("c1", 3);
        ASSERT_TRUE(model->hasQrCodeImage());
        scheduler.advance(2s);
        FakeQrSignIn::answer(signIn.checks, false);
        scheduler.advance(2s); // c1 expired
        (c.failBitmap ? renderer->bitmapFailure : renderer->pdfFailure) = qr::QrError{qr::QrErrorCode::renderingFailed, "boom"};
        answerCode("c2", 60);
        // A failed render drops the old code's image instead of leaving c1 on screen, and sets an
        // error message.
        EXPECT_FALSE(model->hasQrCodeImage());
        EXPECT_EQ(model->errorMessage(), "Failed to generate QR code");
        EXPECT_FALSE(model->isLoading());
        // c2 is still polled even though nothing could be drawn for it.
        scheduler.advance(2s);
        ASSERT_EQ(signIn.checks.size(), 1u);
        EXPECT_EQ(signIn.checks.back().argument, "c2");

        renderer->bitmapFailure.reset();
        renderer->pdfFailure.reset();
        // A failed check leads to a new request 2 s later, and that request clears the error
        // message.
        FakeQrSignIn::answer(signIn.checks, networkDown());
        scheduler.advance(2s);
        EXPECT_TRUE(model->errorMessage().isEmpty()) << "a new request clears the message";
        model.reset();
    }
    const auto lines = printedLines();
    // c1 rendered in both cases, c2 in neither, and each failure printed its reason.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed to generate QR code: boom"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QR code generated successfully c2"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QR code generated successfully c1"), 2);
}

// The stored sign-in could be read only after the login screen opened (a keyring that answered
// late): the screen counts it as its login and leaves its codes behind, whatever is in flight.
TEST_F(LoginViewModelTest, ASignInReadWhileTheScreenShowsIsItsLoginAndEndsTheCodes)
{
    const struct {
        const char* name;
        std::function<void(LoginViewModelTest&)> inFlight;
        std::function<void(LoginViewModelTest&)> answerLate;
    } cases[] = {
        {"while a check runs",
         [](LoginViewModelTest& t) {
             t.answerCode("c1", 60);
             t.scheduler.advance(2s);
             ASSERT_EQ(t.signIn.checks.size(), 1u);
         },
         [](LoginViewModelTest& t) { FakeQrSignIn::answer(t.signIn.checks, true); }},
        {"while a code is requested", [](LoginViewModelTest&) {},
         [](LoginViewModelTest& t) { t.answerCode("c1", 60); }},
        {"while a retry waits",
         [](LoginViewModelTest& t) { FakeQrSignIn::answer(t.signIn.codeRequests, networkDown()); },
         [](LoginViewModelTest&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn.clear();
        // Each case starts signed out with a fresh signal count, because the previous case left
        // the sign-in object signed in.
        signIn.signedIn = false;
        loggedInSignals = 0;
        start();
        c.inFlight(*this);

        // The sign-in arrives through the observer while the case's step is still running.
        signIn.setSignedIn(true);
        EXPECT_TRUE(model->isLoggedIn());
        // Whatever answers afterwards, whether a confirmation, a code or nothing at all, must
        // change nothing.
        c.answerLate(*this);
        scheduler.advance(30s);

        EXPECT_EQ(loggedInSignals, 1);
        EXPECT_EQ(signIn.exchangeCount, 0) << "a late confirmation is not exchanged";
        EXPECT_EQ(signIn.codeRequestCount, 1);
        // At most one check, because only the first case started one before the sign-in.
        EXPECT_LE(signIn.checkCount, 1);
        EXPECT_FALSE(model->isLoading());
        model.reset();
    }
}

TEST_F(LoginViewModelTest, ASignInReadBeforeTheScreenOpenedAsksForNoCode)
{
    signIn.signedIn = true;
    start();
    // The model reports a sign-in that already exists from a scheduled task; runPending runs that
    // task.
    EXPECT_FALSE(model->isLoggedIn()) << "told on the next turn, once whoever made the screen listens";
    scheduler.runPending();
    EXPECT_TRUE(model->isLoggedIn());
    scheduler.advance(30s);
    EXPECT_EQ(loggedInSignals, 1);
    // No code is ever requested when the screen opens already signed in.
    EXPECT_EQ(signIn.codeRequestCount, 0);
}

TEST_F(LoginViewModelTest, ReleasedViewModelStopsPollingAndItsRetry)
{
    start();
    answerCode("c1", 60);
    // Releasing the model right after its code arrives cancels the first poll, which was due at 2
    // s.
    model.reset();
    scheduler.advance(10s);
    EXPECT_EQ(signIn.checkCount, 0);

    start();
    FakeQrSignIn::answer(signIn.codeRequests, networkDown());
    model.reset();
    scheduler.advance(10s);
    // The second model's failure scheduled a retry. Releasing the model cancels it, so no task
    // stays pending and there are only the two starts' requests.
    EXPECT_EQ(signIn.codeRequestCount, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(LoginViewModelTest, ReleasedDuringTheExchangeStillCompletesTheSignIn)
{
    start();
    answerCode("c1", 60);
    scheduler.advance(2s);
    FakeQrSignIn::answer(signIn.checks, true);
    // The model is gone while the exchange still waits, yet the provision must still be applied
    // and the success line printed.
    model.reset();
    FakeQrSignIn::answer(signIn.exchanges, provision());
    EXPECT_EQ(signIn.applied.size(), 1u);
    const auto lines = printedLines();
    EXPECT_EQ(lines.back(), "Authenticated successfully!");
}

} // namespace
} // namespace murmurix::app
