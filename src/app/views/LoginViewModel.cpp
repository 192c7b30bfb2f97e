/*
 * Implements the QR sign-in flow on a QrSignIn, a QrRenderer and a Scheduler. start wires the
 * sign-in observer and calls fetchLoginCode. Its requestCode coroutine renders the code and starts
 * a poll timer. Each tick either renews an expired code or launches checkStatus, and a confirmed
 * code goes to logIn, which obtains and applies a provision. Failures go through scheduleRetry,
 * which clears the image, stops polling and fetches again after retryDelay. The counters
 * currentCode_ and checkingCode_ tag each poll generation so late answers can be dropped.
 */
#include "app/views/LoginViewModel.h"

#include "app/shell/DependencyContainer.h"
#include "app/views/ManagersQrSignIn.h"
#include "foundation/AppInfo.h"
#include "foundation/Debug.h"
#include "platform/qr/QrEncodeRenderer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace murmurix::app {

namespace {

void printLine(const std::string& line)
{
    foundation::Debug::shared().print(line);
}

// No sign-in code lives this long; a longer time left is no real one and is cut to it, which also
// keeps the conversion below defined.
constexpr double maxCodeLifetimeSec = 24 * 3600;

// When `code` expires on the monotonic clock, for an answer that arrived at `steadyNow`/`wallNow`.
runtime::Clock::SteadyTime expiry(const server::ApiAuthQrCode& code, runtime::Clock::SteadyTime steadyNow,
                                  runtime::Clock::WallTime wallNow)
{
    using namespace std::chrono;
    // The Date header counts whole seconds: the server's time was up to a second past it. Taking
    // the late end renews a code a moment early rather than checking one already gone.
    const runtime::Clock::WallTime serverNow = code.serverDate ? *code.serverDate + seconds(1) : wallNow;
    // The server's expiry and its time are both seconds since the epoch. Example: expireTime 1000
    // with a Date header of 880 gives serverNow 881, left 119 s, and an expiry 119000 ms after
    // steadyNow.
    const double left = code.expireTime - duration<double>(serverNow.time_since_epoch()).count();
    // Written as !(left > 0) so that a NaN also counts as expired. Returning steadyNow makes the
    // first tick renew the code.
    if (!(left > 0))
        return steadyNow;
    // The cap is 24 h, which is 86400 s or 86,400,000 ms, well inside llround's range.
    return steadyNow + milliseconds(std::llround(std::min(left, maxCodeLifetimeSec) * 1000));
}

} // namespace

LoginViewModel::LoginViewModel(QObject* parent) : QObject(parent) {}

LoginViewModel::LoginViewModel(std::shared_ptr<QrSignIn> signIn, std::unique_ptr<qr::QrRenderer> renderer,
                               runtime::Scheduler& scheduler, std::string title, QObject* parent)
    : QObject(parent)
{
    start(std::move(signIn), std::move(renderer), scheduler, std::move(title));
}

LoginViewModel::~LoginViewModel()
{
    // Only a started view model has a scheduler. Both timer callbacks capture a raw this, so they
    // are cancelled before it goes.
    if (scheduler_) {
        scheduler_->cancel(pollTimer_);
        scheduler_->cancel(retryTimer_);
    }
}

void LoginViewModel::start(std::shared_ptr<QrSignIn> signIn, std::unique_ptr<qr::QrRenderer> renderer,
                           runtime::Scheduler& scheduler, std::string title)
{
    // A second start is ignored, whether it comes from setServices or the starting constructor.
    if (signIn_) {
        return;
    }
    signIn_ = std::move(signIn);
    renderer_ = std::move(renderer);
    scheduler_ = &scheduler;
    title_ = std::move(title);
    // Every sign-in change reported by signIn_ calls followSignIn, with this as the receiver.
    signIn_->observeSignIn(this, [this] { followSignIn(); });
    if (signIn_->isSignedIn()) {
        // The QPointer skips the call if the view model was destroyed before the posted task runs.
        scheduler_->post([self = QPointer(this)] {
            if (self) {
                self->followSignIn();
            }
        });
        return;
    }
    fetchLoginCode();
}

void LoginViewModel::setServices(shell::DependencyContainer* services)
{
    if (services_ || !services) {
        return;
    }
    services_ = services;
    start(std::make_shared<ManagersQrSignIn>(services->authManager(), services->accountManager()),
          std::make_unique<qr::QrEncodeRenderer>(), services->scheduler(), foundation::AppInfo::shared().hostName);
    emit servicesChanged();
}

void LoginViewModel::fetchLoginCode()
{
    // Repeated fetches while a request runs are no-ops; before start there is no sign-in to ask.
    if (isLoading_ || !signIn_) {
        return;
    }
    setIsLoading(true);
    // Clears any earlier rendering error before the new attempt.
    setErrorMessage({});
    // The task is not awaited. isLoading_ stays true until requestCode or scheduleRetry clears it.
    requestCode();
}

QCoro::Task<void> LoginViewModel::requestCode()
{
    QPointer<LoginViewModel> self(this);
    // The local shared_ptr keeps the sign-in alive across the await even if the view model is
    // destroyed meanwhile.
    const std::shared_ptr<QrSignIn> signIn = signIn_;
    auto code = co_await signIn->codeQr(title_);
    if (!self) {
        co_return;
    }
    // A login that arrived while waiting, through followSignIn, makes the new code pointless, so
    // it is dropped.
    if (isLoggedIn_) {
        setIsLoading(false);
        co_return;
    }
    if (!code) {
        scheduleRetry();
        co_return;
    }
    // Polling starts even when the image could not be made: the code may still expire and renew.
    renderCodeImage(code.value().id);
    // Both clocks are read right after the answer arrived, so the countdown starts from its
    // arrival.
    startPolling(code.value().id, expiry(code.value(), scheduler_->steadyNow(), scheduler_->wallNow()));
    setIsLoading(false);
}

void LoginViewModel::renderCodeImage(const std::string& codeId)
{
    auto bitmap = renderer_->renderBitmap(qr::QrDocument{codeId, Qt::transparent, Qt::black}, bitmapSizePx);
    std::optional<qr::QrError> failure;
    if (!bitmap) {
        failure = bitmap.error();
    } else if (auto pdf = renderer_->pdfData(bitmap.value(), pdfPageSizePt); !pdf) {
        failure = pdf.error();
    }
    if (failure) {
        // The previous code's image must not stay up: a phone would scan a code that is gone.
        setQrCodeImage({});
        setErrorMessage(QStringLiteral("Failed to generate QR code"));
        printLine("Failed to generate QR code: " + failure->message);
        return;
    }
    setQrCodeImage(std::move(bitmap).value());
    printLine("QR code generated successfully " + codeId);
}

void LoginViewModel::startPolling(const std::string& codeId, runtime::Clock::SteadyTime expiresAt)
{
    // stopPolling also advances currentCode_, so a check still in flight for the previous code is
    // dropped when it answers.
    stopPolling();
    printLine("Start checking code status...");
    scheduleTick(codeId, expiresAt);
}

void LoginViewModel::stopPolling()
{
    scheduler_->cancel(pollTimer_);
    pollTimer_ = 0;
    // currentCode_ is bumped in startPolling before the first tick, so a polled code is never
    // numbered 0. That keeps 0 free to mean "no check in flight" in checkingCode_.
    ++currentCode_;
}

void LoginViewModel::scheduleTick(const std::string& codeId, runtime::Clock::SteadyTime expiresAt)
{
    // The code id and expiry are captured by value. pollTimer_ always holds the pending tick,
    // which the destructor cancels.
    pollTimer_ = scheduler_->after(pollInterval, [this, codeId, expiresAt] {
        // An expiry at or before now stops polling and fetches a fresh code instead of checking
        // this one.
        if (expiresAt <= scheduler_->steadyNow()) {
            stopPolling();
            fetchLoginCode();
            return;
        }
        // The next tick is scheduled before the check, so ticks keep coming every pollInterval
        // while a check is out.
        scheduleTick(codeId, expiresAt);
        // One check at a time: a tick is skipped while the current code's check is in flight. A
        // check still out for an older code does not block a new one.
        if (checkingCode_ != currentCode_) {
            checkStatus(codeId, currentCode_);
        }
    });
}

QCoro::Task<void> LoginViewModel::checkStatus(std::string codeId, std::uint64_t code)
{
    QPointer<LoginViewModel> self(this);
    const std::shared_ptr<QrSignIn> signIn = signIn_;
    checkingCode_ = code;
    auto valid = co_await signIn->checkQrStatus(codeId);
    if (!self) {
        co_return;
    }
    // Cleared only if no newer check took the slot meanwhile.
    if (checkingCode_ == code) {
        checkingCode_ = 0;
    }
    // Any answer for an abandoned code is dropped, including an error, which then starts no retry.
    if (code != currentCode_) {
        co_return;
    }
    // A failed request goes to retry; a plain false answer just waits for the next tick.
    if (!valid) {
        scheduleRetry();
        co_return;
    }
    printLine(std::string("Checked code status: ") + (valid.value() ? "true" : "false"));
    if (valid.value()) {
        // Polling stops before the exchange, so no later tick or answer interferes with it.
        stopPolling();
        co_await logIn(std::move(codeId));
    }
}

QCoro::Task<void> LoginViewModel::logIn(std::string codeId)
{
    QPointer<LoginViewModel> self(this);
    const std::shared_ptr<QrSignIn> signIn = signIn_;
    // signingIn_ makes followSignIn ignore the sign-in changes that this exchange itself triggers.
    signingIn_ = true;
    auto provision = co_await signIn->obtainProvision(std::move(codeId));
    if (!provision) {
        if (self) {
            signingIn_ = false;
            scheduleRetry();
        }
        co_return;
    }
    // The provision is applied even if the view model is gone meanwhile, through the local
    // shared_ptr.
    co_await signIn->applyAuthProvision(std::move(provision).value());
    printLine("Authenticated successfully!");
    if (self) {
        signingIn_ = false;
        setLoggedIn();
    }
}

void LoginViewModel::followSignIn()
{
    // Ignored while this screen is signing in itself, once logged in, or while not actually signed
    // in.
    if (signingIn_ || isLoggedIn_ || !signIn_->isSignedIn()) {
        return;
    }
    // Both polling and a pending retry are stopped so no new code is fetched after the login.
    stopPolling();
    scheduler_->cancel(retryTimer_);
    retryTimer_ = 0;
    setLoggedIn();
}

void LoginViewModel::setLoggedIn()
{
    if (!isLoggedIn_) {
        isLoggedIn_ = true;
        emit isLoggedInChanged();
    }
}

void LoginViewModel::scheduleRetry()
{
    setIsLoading(false);
    stopPolling();
    setQrCodeImage({});
    printLine("Retrying authentication...");
    scheduler_->cancel(retryTimer_);
    // The callback captures a raw this; the destructor cancels retryTimer_.
    retryTimer_ = scheduler_->after(retryDelay, [this] {
        retryTimer_ = 0;
        fetchLoginCode();
    });
}

void LoginViewModel::setQrCodeImage(QImage image)
{
    // A null image replacing a null image emits nothing, so repeated retries do not notify again.
    if (image.isNull() && qrCodeImage_.isNull()) {
        return;
    }
    qrCodeImage_ = std::move(image);
    emit qrCodeImageChanged();
}

void LoginViewModel::setIsLoading(bool isLoading)
{
    if (isLoading_ != isLoading) {
        isLoading_ = isLoading;
        emit isLoadingChanged();
    }
}

void LoginViewModel::setErrorMessage(QString message)
{
    if (errorMessage_ != message) {
        errorMessage_ = std::move(message);
        emit errorMessageChanged();
    }
}

} // namespace murmurix::app
