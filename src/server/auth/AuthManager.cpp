/*
 * Runs the device's sign-in lifecycle. The constructor starts a background keychain read;
 * storedStateRead restores the stored provision, or shows signed out and retries later if the read
 * fails; start() installs the current provision and launches the periodic check loop. After start,
 * install() is the only place that changes state_.provision: it publishes the provision's facts,
 * hands the tokens to the token store and posts a check. checkAuthState then chooses between
 * authorized, a timed recheck and one refresh chain. Keychain callbacks, timers and the check and
 * refresh coroutines test a copy of alive_ before touching the manager.
 */
#include "server/auth/AuthManager.h"

#include "server/api/Continuation.h"

#include <QUuid>

#include <algorithm>

namespace murmurix::server {

namespace {

// Raw name of a credential kind for analytics events; no kind (signed out) stays empty rather than
// becoming a string.
std::optional<std::string> rawKind(std::optional<AuthCredentialKind> kind)
{
    if (!kind)
        return std::nullopt;
    return std::string(rawValue(*kind));
}

// Credential kind of the provision's refresh token, or nothing when signed out; comparing two of
// these tells whether the sign-in method changed.
std::optional<AuthCredentialKind> refreshKind(const std::optional<AuthProvision>& provision)
{
    if (!provision)
        return std::nullopt;
    return provision->refreshInfo.credentialKind;
}

// Merges the per-case lambdas into one visitor for std::visit on AuthCredential.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Deduction guide so that Overloaded{...} takes its base types from the lambdas.
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

// The device id starts as a new lowercase, braceless UUID and the provision as none. A stored
// device id replaces the UUID once the keychain has been read.
AuthManager::AuthManager(ApiServiceAuth& apiService, ApiTokenStore& apiTokens,
                         foundation::SecureStorageQueue& keychain, runtime::Scheduler& scheduler,
                         power::ResumeNotifier* resumeNotifier, ManagerReporting reporting)
    : apiService_(apiService),
      apiTokens_(apiTokens),
      keychain_(keychain),
      scheduler_(scheduler),
      reporting_(reporting.withDefaults()),
      state_{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(), std::nullopt},
      sleeps_(scheduler)
{
    // Wake-ups go to sleeps_, which both the periodic loop and the refresh chain wait on.
    if (resumeNotifier)
        connect(resumeNotifier, &power::ResumeNotifier::resumed, this, [this] { sleeps_.wakeAll(); });
    // start() is not called here; it runs once the read answers, whether or not it succeeds.
    readStoredState();
}

// Clearing the shared flag first makes any keychain callback, timer or coroutine that resumes
// later return without touching this object. The two pending timers are cancelled as well.
AuthManager::~AuthManager()
{
    *alive_ = false;
    if (dueCheck_)
        scheduler_.cancel(*dueCheck_);
    if (readRetry_)
        scheduler_.cancel(*readRetry_);
}

void AuthManager::readStoredState()
{
    // Only one read is in flight at a time, though the retry timer, each periodic check and
    // keyringAppeared may all ask for one.
    if (readingState_)
        return;
    readingState_ = true;
    // The load runs on the keychain queue. The result comes back through the second callback,
    // which checks the copied alive flag before calling in.
    keychain_.run([](foundation::SecureStorageService& storage) { return AuthState::load(storage); },
                  [this, alive = alive_](runtime::Result<std::optional<AuthState>, std::string> loaded) {
                      if (*alive)
                          storedStateRead(std::move(loaded));
                  });
}

void AuthManager::storedStateRead(runtime::Result<std::optional<AuthState>, std::string> loaded)
{
    readingState_ = false;
    // A failed read is not taken as signed out. The stored provision stays untouched and nothing
    // is saved, because saveState waits for storedStateKnown_.
    if (!loaded) {
        keychainTrouble("Could not read the sign-in from the keyring: " + loaded.error() + "; trying again later");
        // The timed retry is set up only for a failure before start. Once started, later retries
        // come from retryKeychain at each check or when the keyring appears.
        if (!started_) {
            // Signed out until the keyring answers: the login screen may show meanwhile.
            readRetry_ = scheduler_.after(keychainRetryDelay, [this, alive = alive_] {
                if (!*alive)
                    return;
                readRetry_.reset();
                // A read started meanwhile by a check may already have succeeded.
                if (!storedStateKnown_)
                    readStoredState();
            });
            start();
        }
        return;
    }
    storedStateKnown_ = true;
    lastKeychainTrouble_.clear();
    std::optional<AuthState> stored = std::move(loaded.value());
    // With nothing stored, the generated device id is kept.
    if (stored)
        state_.deviceId = stored->deviceId;
    // A sign-in or sign-out made before the read is newer than what was stored. So the current
    // provision is saved, now with the stored device id, instead of restoring the stored one.
    if (changedBeforeRead_) {
        saveState();
    } else if (stored && stored->provision) {
        // After a failed first read the manager has already started, so install() is needed to
        // publish the restored provision and hand over its tokens; before start, start() installs
        // it. Either way arrivedNow is false, so the restored token is refreshed at the first
        // check.
        if (started_)
            install(std::move(stored->provision), false);
        else
            state_.provision = std::move(stored->provision);
    }
    if (!started_)
        start();
}

void AuthManager::saveState()
{
    if (!storedStateKnown_)
        return;
    // The job captures its own copy of state_, so later changes do not alter a save already
    // queued.
    keychain_.run([state = state_](foundation::SecureStorageService& storage) { return state.save(storage); },
                  [this, alive = alive_](bool saved) {
                      if (*alive)
                          stateSaved(saved);
                  });
}

void AuthManager::stateSaved(bool saved)
{
    // Saves complete in order: the last one tells whether the keychain holds the state.
    saveFailed_ = !saved;
    if (saved)
        lastKeychainTrouble_.clear();
    else
        keychainTrouble("Could not save the sign-in to the keyring; trying again at the next check");
}

void AuthManager::retryKeychain()
{
    // A read comes before any save, since until it succeeds a save would be skipped anyway.
    if (!storedStateKnown_)
        readStoredState();
    else if (saveFailed_)
        saveState();
}

void AuthManager::keyringAppeared()
{
    reporting_.log("The keyring has appeared");
    retryKeychain();
}

void AuthManager::keychainTrouble(const std::string& problem)
{
    // Identical messages are logged once, so a keyring that stays locked is not logged every 120
    // s. A success clears the memory, so the next failure is logged again.
    if (problem == lastKeychainTrouble_)
        return;
    lastKeychainTrouble_ = problem;
    reporting_.log(problem);
}

void AuthManager::start()
{
    // Set before install() so that a stored provision read later is installed rather than only
    // assigned.
    started_ = true;
    install(state_.provision, false);
    // Kept in a member so the loop's task lives as long as the manager.
    periodicRefreshTask_.emplace(runPeriodicChecks());
}

QCoro::Task<void> AuthManager::runPeriodicChecks()
{
    // The coroutine keeps its own copy of the flag, since the manager may be destroyed while it
    // sleeps.
    std::shared_ptr<bool> alive = alive_;
    while (true) {
        checkAuthState();
        // A wake-up after the computer slept checks at once: the timer stood still meanwhile.
        if (co_await sleeps_.sleep(refreshTokenCheckInterval) == Sleeps::Outcome::cancelled || !*alive)
            co_return;
        // Each pass after a sleep also retries whatever the keychain could not do.
        retryKeychain();
    }
}

void AuthManager::setStatus(AuthStatus status)
{
    // Signals only on a real change.
    if (status_ == status)
        return;
    status_ = status;
    emit statusChanged();
}

void AuthManager::updateAuthState(std::optional<AuthProvision> provision)
{
    // Whoever hands a provision over (a sign-in) has just been given its tokens.
    install(std::move(provision), true);
}

void AuthManager::install(std::optional<AuthProvision> provision, bool arrivedNow)
{
    // Signing out sets the status at once. A sign-in leaves it to the posted check, which decides
    // between authorized and refreshing.
    if (!provision) {
        reporting_.log("Updating auth state to - not authorized");
        setStatus(AuthStatus::deauthorized());
    } else {
        reporting_.log("Updating auth state to - authorized as " + std::string(rawValue(provision->authInfo.kind)) +
                       ", " + provision->authInfo.accountId);
    }

    const std::optional<AuthCredentialKind> newKind = refreshKind(provision);
    // Also fires on signing in or out, since nothing and a kind differ.
    if (refreshKind(state_.provision) != newKind)
        reporting_.report(foundation::AnalyticsEvent::authCredentialChanged(rawKind(newKind)));
    // Two provisions are the same sign-in when their ids match, and two absent ones are also the
    // same. For example, a refresh keeps the id and is the same sign-in. A sign-in before the read
    // (none before, one after) is not, and marks changedBeforeRead_.
    const bool sameSignIn = provision && state_.provision ? provision->id == state_.provision->id
                                                          : provision.has_value() == state_.provision.has_value();
    if (!storedStateKnown_ && !sameSignIn)
        changedBeforeRead_ = true;

    state_.provision = std::move(provision);
    // Only a freshly issued token gets an arrival. Clearing it for a restored token sends the next
    // check straight to a refresh.
    if (state_.provision && arrivedNow)
        accessArrival_ = Arrival{scheduler_.steadyNow(), scheduler_.wallNow()};
    else
        accessArrival_.reset();

    std::optional<AuthCredentialKind> credentialKind;
    std::optional<std::string> accountId;
    if (state_.provision) {
        credentialKind = state_.provision->authInfo.credentialKind;
        accountId = state_.provision->authInfo.accountId;
    }
    if (activeCredentialKind_ != credentialKind) {
        activeCredentialKind_ = credentialKind;
        emit activeCredentialKindChanged();
    }
    if (currentAccountId_ != accountId) {
        currentAccountId_ = std::move(accountId);
        emit currentAccountIdChanged();
    }

    if (state_.provision) {
        apiTokens_.setRefreshToken(state_.provision->refreshInfo.jwt);
        apiTokens_.setAuthToken(state_.provision->authInfo.jwt);
    } else {
        apiTokens_.setRefreshToken(std::nullopt);
        apiTokens_.setAuthToken(std::nullopt);
    }

    // The check is posted rather than run here, so it sees the state after the caller has
    // finished; for example, applyRefreshedAuthInfo sets its status after install() returns.
    scheduler_.post([this, alive = alive_] {
        if (*alive)
            checkAuthState();
    });
}

void AuthManager::checkAuthState()
{
    if (!state_.provision) {
        setStatus(AuthStatus::deauthorized());
        return;
    }
    if (!accessArrival_) {
        // Restored from the keychain: its expiry could only be read on this computer's clock,
        // which may be hours behind the server's, and a token sent after it ran out is refused
        // as if the account were gone. The refreshed one is measured from its arrival.
        scheduleAuthTokenRefresh();
        return;
    }
    // Example: a 3600 s token that arrived 600 s ago has 3000 s left, more than the 300 s margin,
    // so it stays authorized.
    if (accessTimeLeft() > refreshMargin) {
        setStatus(AuthStatus::authorized());
        return;
    }
    // Example: a token living 240 s never has more than the margin left. At 30 s after arrival the
    // floor is max(120 s, 5 s) = 120 s, so the check is repeated in 90 s instead of refreshing.
    if (const std::chrono::milliseconds wait = untilRefreshAllowed(); wait > std::chrono::milliseconds(0)) {
        // A token that lives less than the margin, or a clock that runs ahead, would otherwise
        // start the next refresh as soon as this one is done.
        setStatus(AuthStatus::authorized());
        checkAgainIn(wait);
        return;
    }
    scheduleAuthTokenRefresh();
}

std::chrono::milliseconds AuthManager::accessTimeLeft() const
{
    // Negative once the lifetime has passed.
    return accessLifetime(*accessArrival_) - sinceArrival(*accessArrival_);
}

std::chrono::milliseconds AuthManager::untilRefreshAllowed() const
{
    // Half the lifetime, but never under refreshFloorMinimum: a 4 s token still waits 5 s.
    const std::chrono::milliseconds floor = std::max(accessLifetime(*accessArrival_) / 2, refreshFloorMinimum);
    return floor - sinceArrival(*accessArrival_);
}

// Example without iat: an exp 3600 s after the wall arrival gives 3,600,000 ms. An exp already
// behind the wall clock gives 0, so only the 5 s floor holds back the refresh.
std::chrono::milliseconds AuthManager::accessLifetime(const Arrival& arrival) const
{
    const AuthAuthInfo& info = state_.provision->authInfo;
    if (info.lifetime)
        return *info.lifetime;
    // Without "iat" the expiry is all there is, read on this computer's clock when the token came.
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(info.expirationDate - arrival.wall),
                    std::chrono::milliseconds(0));
}

// Example: after a one-hour sleep the steady clock may show 10 min since arrival and the wall
// clock 70 min; 70 min is used.
std::chrono::milliseconds AuthManager::sinceArrival(const Arrival& arrival) const
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The larger of the two: the monotonic clock stands still while the computer sleeps, and the
    // calendar clock may be set back.
    return std::max(duration_cast<milliseconds>(scheduler_.steadyNow() - arrival.steady),
                    duration_cast<milliseconds>(scheduler_.wallNow() - arrival.wall));
}

void AuthManager::checkAgainIn(std::chrono::milliseconds wait)
{
    // Only one timed check is pending at a time; a new one replaces the earlier.
    if (dueCheck_)
        scheduler_.cancel(*dueCheck_);
    dueCheck_ = scheduler_.after(wait, [this, alive = alive_] {
        if (!*alive)
            return;
        dueCheck_.reset();
        checkAuthState();
    });
}

void AuthManager::scheduleAuthTokenRefresh()
{
    // One chain at a time: the flag stays set until the chain leaves its loop through the break.
    if (isRefreshAuthTokenScheduled_)
        return;
    isRefreshAuthTokenScheduled_ = true;
    refreshAuthToken(0);
}

// Repeats attempts until one succeeds with no forced refresh pending, or until the device has been
// signed out. Retry waits double from 2 s: 2, 4, 8, 16, 32, then 60 s each time. A notRelevant
// failure (another provision was installed) and a forced extra refresh both wait 2 s and restart
// the doubling.
QCoro::Task<void> AuthManager::refreshAuthToken(std::int64_t retryNumber)
{
    std::shared_ptr<bool> alive = alive_;
    std::chrono::milliseconds backoff = refreshTokenRetryInterval;
    while (true) {
        // Cleared before each attempt, so only a force requested during this attempt triggers one
        // more.
        shouldForceAuthTokenRefresh_ = false;
        std::optional<AuthRefreshError> failure = co_await performAuthTokenRefresh(retryNumber);
        if (!*alive)
            co_return;

        // Kept when the loop continues after a success, which only a forced refresh allows.
        AuthRefreshError reason = AuthManagerError::forcedRefresh;
        std::chrono::milliseconds wait = refreshTokenRetryInterval;
        if (failure) {
            // Nothing left to refresh: the device was signed out meanwhile. A sign-in starts a
            // new chain.
            if (!state_.provision)
                break;
            reason = *failure;
            // The server keeps failing: wait longer each time, up to the bound. Another provision
            // installed meanwhile is refreshed after the shortest wait.
            const auto* own = std::get_if<AuthManagerError>(&*failure);
            if (!own || *own != AuthManagerError::notRelevant) {
                wait = backoff;
                backoff = std::min(backoff * 2, refreshTokenRetryIntervalMax);
            } else {
                backoff = refreshTokenRetryInterval;
            }
        } else if (!shouldForceAuthTokenRefresh_) {
            break;
        } else {
            backoff = refreshTokenRetryInterval;
        }

        reporting_.report(foundation::AnalyticsEvent::authTokenRefreshRetry(rawKind(refreshKind(state_.provision)),
                                                                            analyticsError(reason)));
        // A cancelled sleep or a destroyed manager ends the chain.
        if (co_await sleeps_.sleep(wait) == Sleeps::Outcome::cancelled || !*alive)
            co_return;
        ++retryNumber;
    }
    isRefreshAuthTokenScheduled_ = false;
}

bool AuthManager::isInstalled(const std::string& provisionId) const
{
    // Compared by id, because the provision can be replaced or dropped while a request is awaited.
    return state_.provision && state_.provision->id == provisionId;
}

QCoro::Task<std::optional<AuthRefreshError>> AuthManager::performAuthTokenRefresh(std::int64_t retryNumber)
{
    if (!state_.provision) {
        reporting_.log("No auth provision");
        co_return AuthManagerError::noProvision;
    }
    // Copied before the await, as state_.provision may change meanwhile.
    const AuthProvision provision = *state_.provision;
    reporting_.log("Refreshing auth token " + provision.id + " - retry " + std::to_string(retryNumber));
    setStatus(AuthStatus::refreshing(retryNumber));

    std::shared_ptr<bool> alive = alive_;
    runtime::Result<std::string, ApiError> token = co_await refreshAuthAsync();
    // The manager may be gone by the time the request answers; returning notRelevant touches
    // nothing.
    if (!*alive)
        co_return AuthManagerError::notRelevant;

    std::optional<AuthRefreshError> failure;
    if (!token) {
        failure = token.error();
    } else if (!isInstalled(provision.id)) {
        reporting_.log("Refreshing auth token " + provision.id + " is no longer relevant");
        failure = AuthManagerError::notRelevant;
    } else if (std::optional<AuthAuthInfo> info = AuthAuthInfo::fromJwt(token.value())) {
        reporting_.log("Refreshed auth token " + provision.id + " - " + std::string(rawValue(info->kind)));
        applyRefreshedAuthInfo(*info, provision);
        saveState();
        co_return std::nullopt;
    } else {
        reporting_.log("Refreshing auth token " + provision.id + " failed unexpectedly");
        failure = AuthManagerError::generic;
    }

    // The credential kind reported is that of the provision this attempt ran for.
    const std::optional<std::string> kind = std::string(rawValue(provision.refreshInfo.credentialKind));
    reporting_.report(foundation::AnalyticsEvent::authTokenRefreshFailed(kind, analyticsError(*failure)));
    reporting_.log("Error refreshing auth token " + provision.id + " - " + localizedDescription(*failure));
    // Checked again here for request failures, which skipped the earlier test.
    if (!isInstalled(provision.id)) {
        reporting_.log("Refreshing auth token " + provision.id + " is no longer relevant");
        co_return AuthManagerError::notRelevant;
    }
    // A rejection signs the device out and returns nothing, so the chain stops unless a forced
    // refresh was asked for. Other failures are returned for a retry.
    if (const ApiError* api = std::get_if<ApiError>(&*failure); api && isRejection(*api)) {
        reporting_.report(foundation::AnalyticsEvent::authTokenRefreshFailedForDeauth(kind, analyticsError(*failure)));
        updateAuthState(std::nullopt);
        setStatus(AuthStatus::deauthorized());
        saveState();
        co_return std::nullopt;
    }
    co_return failure;
}

QCoro::Task<runtime::Result<std::string, ApiError>> AuthManager::refreshAuthAsync()
{
    // The parse failure and the request failure both resume the same continuation. Copies of done
    // share one state, and the first outcome wins.
    Continuation<runtime::Result<std::string, ApiError>> done;
    auto fail = [done](ApiError error) { done.resume(std::move(error)); };
    // Sent with the refresh token in the Authorization header.
    apiService_.request("/v2/auth/refresh", std::nullopt, http::Method::post, ApiTokenChoice::refresh,
                        parseAuthToken([done](std::string token) { done.resume(std::move(token)); }, fail), fail);
    co_return co_await done;
}

void AuthManager::applyRefreshedAuthInfo(const AuthAuthInfo& info, const AuthProvision& base)
{
    // The provision keeps its id and refresh token and takes the new access info. arrivedNow is
    // true, so its time left is measured from now.
    if (info.kind == AuthKind::user) {
        install(AuthProvision{base.id, base.refreshInfo, info}, true);
        setStatus(AuthStatus::authorized());
        return;
    }
    // A refreshed token of an anonymous account signs the device out.
    updateAuthState(std::nullopt);
    setStatus(AuthStatus::deauthorized());
}

QCoro::Task<runtime::Result<AuthProvision, ApiError>> AuthManager::obtainProvision(AuthCredential credential)
{
    // The flag copy only guards the logging after the await; the result is returned either way.
    std::shared_ptr<bool> alive = alive_;
    Continuation<runtime::Result<ApiAuthTokens, ApiError>> done;
    auto ok = [done](ApiAuthTokens tokens) { done.resume(std::move(tokens)); };
    auto fail = [done](ApiError error) { done.resume(std::move(error)); };
    // The call is chosen by the credential's case, and all four calls resume the same
    // continuation.
    std::visit(Overloaded{
                   [&](const AuthCredential::Email& c) { apiService_.authEmail(c.email, c.code, ok, fail); },
                   [&](const AuthCredential::EmailForAccount& c) { apiService_.authEmailById(c.accountId, c.code, ok, fail); },
                   [&](const AuthCredential::Apple& c) { apiService_.authApple(c.identityToken, ok, fail); },
                   [&](const AuthCredential::Qr& c) { apiService_.authQr(c.codeId, ok, fail); },
               },
               credential.value);
    runtime::Result<ApiAuthTokens, ApiError> pair = co_await done;
    if (!pair) {
        if (*alive)
            reporting_.log("Error obtaining auth provision: " + loggableDescription(pair.error()));
        co_return pair.error();
    }
    std::optional<AuthProvision> provision = AuthProvision::fromTokens(pair.value().authToken, pair.value().refreshToken);
    // A pair that does not decode becomes malformedResponse.
    if (!provision)
        co_return ApiError(ApiError::Kind::malformedResponse);
    // The provision's id names the sign-in; its tokens are credentials and stay out of the log.
    if (*alive)
        reporting_.log("Obtained auth provision: " + provision->id);
    co_return std::move(*provision);
}

// Wraps the QR creation call in a continuation, so the caller can co_await the code or the error.
QCoro::Task<runtime::Result<ApiAuthQrCode, ApiError>> AuthManager::codeQr(std::string title)
{
    Continuation<runtime::Result<ApiAuthQrCode, ApiError>> done;
    apiService_.createQrCode(
        title, [done](ApiAuthQrCode code) { done.resume(std::move(code)); },
        [done](ApiError error) { done.resume(std::move(error)); });
    co_return co_await done;
}

// Only whether the code may now be exchanged for a sign-in is kept from the answer.
QCoro::Task<runtime::Result<bool, ApiError>> AuthManager::checkQrStatus(std::string codeId)
{
    Continuation<runtime::Result<bool, ApiError>> done;
    apiService_.checkQrCode(
        codeId, [done](ApiAuthQrCheck check) { done.resume(check.isValidForAuth); },
        [done](ApiError error) { done.resume(std::move(error)); });
    co_return co_await done;
}

QString AuthManager::activeCredentialKindText() const
{
    return activeCredentialKind_ ? QString::fromUtf8(rawValue(*activeCredentialKind_)) : QString();
}

QString AuthManager::currentAccountIdText() const
{
    return currentAccountId_ ? QString::fromStdString(*currentAccountId_) : QString();
}

} // namespace murmurix::server
