/*
 * Keeps the signed-in user's account in step with the auth manager. A coroutine loop started in
 * the constructor reads the auth status and account id together. It waits on a continuation for
 * the next change signal instead of polling, and for an authorized status it fetches the account
 * with bounded retries. Sign-in and log-out go through the auth manager, and then the same setters
 * update the account and the logged-out flag, which emit only on change. A shared alive flag,
 * cleared at destruction, lets every suspended flow stop without touching the manager.
 */
#include "server/account/AccountManager.h"

#include "server/api/Continuation.h"
#include "server/auth/AuthManagerError.h"

#include <utility>

namespace murmurix::server {

namespace {

AccountKind accountKind(ApiAccount::Kind kind)
{
    return kind == ApiAccount::Kind::user ? AccountKind::registered : AccountKind::anonymous;
}

// A 4xx answer is the server's final word about this account; so is a refused credential
// whose answer had no JSON body.
bool isFinal(const ApiError& error)
{
    // A 404 or 401 counts as final; a 500 or a transport failure does not, so those are retried.
    const bool clientError = error.kind() == ApiError::Kind::httpError && error.code() >= 400 && error.code() <= 499;
    return clientError || isRejection(error);
}

// A value the server sent, as far as a diagnostic line shows it.
std::string printable(const std::string& value)
{
    return http::abbreviated(value, maxPrintedValueBytes);
}

} // namespace

AccountManager::AccountManager(AuthManager& authManager, ApiServiceAccount& apiService, runtime::Scheduler& scheduler,
                               ManagerReporting reporting)
    : authManager_(authManager),
      apiService_(apiService),
      scheduler_(scheduler),
      reporting_(reporting.withDefaults()),
      sleeps_(scheduler)
{
    // A deauthorized start is reset on a later turn of the queue; the posted call checks the alive
    // flag, so a manager destroyed before that turn is left alone.
    if (authManager_.status() == AuthStatus::deauthorized()) {
        scheduler_.post([this, alive = alive_] {
            if (*alive)
                resetToOfflineAccount();
        });
    } else {
        setIsLoggedOut(false);
    }
    // Both signals only mark that the pair must be read again; they are connected before the loop
    // starts.
    connect(&authManager_, &AuthManager::statusChanged, this, &AccountManager::authChanged);
    connect(&authManager_, &AuthManager::currentAccountIdChanged, this, &AccountManager::authChanged);
    observeAuthTask_.emplace(observeAuthStatus());
}

AccountManager::~AccountManager()
{
    *alive_ = false;
    // Clearing alive first means the loop, resumed here with false, ends at once without reading
    // any member.
    if (changeWait_)
        std::exchange(changeWait_, std::nullopt)->resume(false);
}

Account AccountManager::accountFrom(const ApiAccount& account)
{
    return Account{account.id, accountKind(account.kind), account.email};
}

void AccountManager::authChanged()
{
    authChangedSinceRead_ = true;
    // The slot is emptied before resuming, so a wait the loop stores after this resume is not
    // overwritten.
    if (changeWait_)
        std::exchange(changeWait_, std::nullopt)->resume(true);
}

QCoro::Task<void> AccountManager::observeAuthStatus()
{
    std::shared_ptr<bool> alive = alive_;
    std::optional<std::pair<AuthStatus, std::optional<std::string>>> last;
    while (true) {
        // Read on a later turn of the main queue, once the auth manager has written the whole
        // pair: a status and an account id written in one turn are seen together.
        if (co_await sleeps_.sleep(std::chrono::milliseconds(0)) == Sleeps::Outcome::cancelled || !*alive)
            co_return;
        // The flag is cleared before the read, so a change signalled while handleAuthStatus runs
        // leaves it set and the wait below is skipped.
        authChangedSinceRead_ = false;
        std::pair<AuthStatus, std::optional<std::string>> pair{authManager_.status(), authManager_.currentAccountId()};
        // The first pass always handles the pair, since last starts empty; an unchanged pair, such
        // as a signal repeating the same status, fetches nothing.
        if (pair != last) {
            co_await handleAuthStatus(pair.first, pair.second);
            if (!*alive)
                co_return;
        }
        last = std::move(pair);
        // Instead of polling, sleep until the auth manager reports a change.
        if (!authChangedSinceRead_) {
            Continuation<bool> changed;
            changeWait_ = changed;
            if (!co_await changed || !*alive)
                co_return;
        }
    }
}

QCoro::Task<void> AccountManager::handleAuthStatus(AuthStatus status, std::optional<std::string> accountId)
{
    // retryNumber 3 leaves the flag false, 4 and up set it, and any status other than refreshing
    // clears it.
    setIsHavingConnectionIssues(status.kind() == AuthStatus::Case::refreshing && status.retryNumber() >= 4);
    switch (status.kind()) {
    case AuthStatus::Case::refreshing:
    // Refreshing and idle leave the account and the logged-out flag as they are.
    case AuthStatus::Case::idle:
        co_return;
    case AuthStatus::Case::deauthorized:
        setAccount(Account::offline);
        setIsLoggedOut(false);
        co_return;
    case AuthStatus::Case::authorized:
        setIsLoggedOut(false);
        if (accountId)
            co_await refreshAccount(*accountId);
        co_return;
    }
}

QCoro::Task<void> AccountManager::refreshAccount(std::string id)
{
    std::shared_ptr<bool> alive = alive_;
    reporting_.log("Refreshing account " + id);
    // Worked case with five attempts: failed requests 0 to 3 with a retryable error are each
    // followed by a 1 s wait, and a fifth failure ends with the 10 s pause. During that pause the
    // observing loop, which awaits this call, reads no new status.
    for (int attempt = 0;; ++attempt) {
        runtime::Result<ApiAccount, ApiError> result = co_await getAccountAsync();
        if (!*alive)
            co_return;
        if (result) {
            // An answer for another account than the one the status named is dropped without
            // changing anything.
            if (result.value().id != id) {
                reporting_.log("Account ID mismatch during refresh");
                co_return;
            }
            reporting_.log("Refreshing account " + id + " - success");
            updateAccount(accountFrom(result.value()));
            co_return;
        }
        const ApiError& error = result.error();
        reporting_.log("Error refreshing account " + id + ": " + error.localizedDescription());
        // A final error marks the user logged out at once, without using the remaining attempts.
        if (isFinal(error)) {
            reporting_.log("Refreshing account " + id + " is no longer relevant");
            setIsLoggedOut(true);
            co_return;
        }
        if (attempt == accountFetchAttempts - 1) {
            reporting_.log("Refreshing account " + id + " is no longer relevant");
            co_await sleeps_.sleep(accountGiveUpPause);
            co_return;
        }
        reporting_.log("Refreshing account " + id + " retryable error: " + error.localizedDescription());
        // A cancelled wait or a destroyed manager ends the retries before the next request.
        if (co_await sleeps_.sleep(accountRetryInterval) == Sleeps::Outcome::cancelled || !*alive)
            co_return;
    }
}

QCoro::Task<runtime::Result<ApiAccount, ApiError>> AccountManager::getAccountAsync()
{
    std::shared_ptr<bool> alive = alive_;
    Continuation<runtime::Result<ApiAccount, ApiError>> done;
    // One continuation serves both outcomes: fail is handed to the request and to the parser, so a
    // transport error and an answer of the wrong shape resume it the same way.
    auto fail = [done](ApiError error) { done.resume(std::move(error)); };
    apiService_.request("/v2/account", std::nullopt, http::Method::get, ApiTokenChoice::auth,
                        parseAccount([done](ApiAccount account) { done.resume(std::move(account)); }, fail), fail);
    runtime::Result<ApiAccount, ApiError> result = co_await done;
    // The answer may come after the manager is gone; its callers look before they go on.
    if (result && *alive) {
        const ApiAccount& account = result.value();
        reporting_.print("ApiAccount(id: " + printable(account.id) + ", kind: " + rawValue(account.kind) +
                         ", email: " + printable(account.email.value_or("nil")) + ")");
    }
    co_return result;
}

QCoro::Task<void> AccountManager::applyAuthProvision(AuthProvision provision)
{
    std::shared_ptr<bool> alive = alive_;
    // Copied before the provision is moved into the auth manager.
    const std::string expectedId = provision.authInfo.accountId;
    authManager_.updateAuthState(std::move(provision));
    // Saved before the fetch, so the sign-in persists even when the account request fails.
    authManager_.saveState();

    runtime::Result<ApiAccount, ApiError> result = co_await getAccountAsync();
    if (!*alive)
        co_return;
    if (!result) {
        // The sign-in stands; the status poll fetches the account with its own retries.
        reporting_.log("Error getting account after auth: " + result.error().localizedDescription());
        co_return;
    }
    // A different id is only logged; the account the server returned is still applied.
    if (result.value().id != expectedId)
        reporting_.log("Auth conflict: expected " + printable(expectedId) + ", got " + printable(result.value().id));
    updateAccount(accountFrom(result.value()));
    if (authManager_.state().provision) {
        authManager_.setShouldForceAuthTokenRefresh(true);
        authManager_.scheduleAuthTokenRefresh();
    }
}

QCoro::Task<void> AccountManager::logOut()
{
    authManager_.updateAuthState(std::nullopt);
    authManager_.saveState();
    setIsLoggedOut(true);
    co_return;
}

void AccountManager::updateAccount(const Account& account)
{
    setAccount(account);
    // An anonymous account counts as logged out; a registered one clears the flag.
    setIsLoggedOut(account.kind == AccountKind::anonymous);
}

void AccountManager::resetToOfflineAccount()
{
    setAccount(Account::offline);
    setIsLoggedOut(false);
}

void AccountManager::setAccount(const Account& account)
{
    // The kind is compared on its own, so an analytics event is reported only when the kind
    // changes, e.g. anonymous to registered, and not when only the e-mail does.
    const bool kindChanged = rawValue(account.kind) != rawValue(account_.kind);
    const bool changed = account != account_;
    // Assigned before the signal, so receivers reading account() see the new value.
    account_ = account;
    if (kindChanged)
        reporting_.report(
            foundation::AnalyticsEvent::accountKindChanged(std::string(rawValue(account.kind)), account.id));
    if (changed)
        emit accountChanged();
}

void AccountManager::setIsLoggedOut(bool loggedOut)
{
    if (isLoggedOut_ == loggedOut)
        return;
    isLoggedOut_ = loggedOut;
    emit isLoggedOutChanged();
}

void AccountManager::setIsHavingConnectionIssues(bool issues)
{
    if (isHavingConnectionIssues_ == issues)
        return;
    isHavingConnectionIssues_ = issues;
    emit isHavingConnectionIssuesChanged();
}

QVariantMap AccountManager::accountProperties() const
{
    return {
        {QStringLiteral("id"), QString::fromStdString(account_.id)},
        {QStringLiteral("kind"), QString::fromUtf8(rawValue(account_.kind))},
        {QStringLiteral("email"), account_.email ? QVariant(QString::fromStdString(*account_.email)) : QVariant()},
    };
}

} // namespace murmurix::server
