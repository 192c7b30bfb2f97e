#pragma once

#include "platform/runtime/Result.h"
#include "platform/runtime/Scheduler.h"
#include "server/account/Account.h"
#include "server/api/ApiService.h"
#include "server/auth/AuthManager.h"
#include "server/auth/ManagerReporting.h"
#include "server/auth/Sleeps.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmurix::server {

/// The account of the signed-in user, for the screens. Follows the auth manager's status and
/// account id, fetches the account from the server when the user is authorized, applies a
/// provision obtained by a sign-in, and logs out.
///
/// Main thread only. The account request is retried 1 s apart, five times at most, then the
/// manager pauses 10 s; a 4xx answer marks the user logged out at once. The collaborators must
/// outlive the manager; destroying it ends its flows.
class AccountManager final : public QObject {
    Q_OBJECT
    /// {"id", "kind" (raw AccountKind), "email" (null when none)}.
    Q_PROPERTY(QVariantMap account READ accountProperties NOTIFY accountChanged)
    /// True while the token refresh has been failing for its fifth attempt or longer.
    Q_PROPERTY(bool isHavingConnectionIssues READ isHavingConnectionIssues NOTIFY isHavingConnectionIssuesChanged)
    /// True when the user has to sign in again.
    Q_PROPERTY(bool isLoggedOut READ isLoggedOut NOTIFY isLoggedOutChanged)

public:
    static constexpr int accountFetchAttempts = 5;
    static constexpr std::chrono::milliseconds accountRetryInterval{1'000};
    static constexpr std::chrono::milliseconds accountGiveUpPause{10'000};

    /// Starts following the auth manager on the next turn of the main queue.
    AccountManager(AuthManager& authManager, ApiServiceAccount& apiService, runtime::Scheduler& scheduler,
                   ManagerReporting reporting = {});
    ~AccountManager() override;

    const Account& account() const { return account_; }
    bool isHavingConnectionIssues() const { return isHavingConnectionIssues_; }
    bool isLoggedOut() const { return isLoggedOut_; }

    /// Makes a provision obtained by a sign-in the signed-in state: installs and saves it, fetches
    /// the account and, when that succeeds, forces one token refresh.
    QCoro::Task<void> applyAuthProvision(AuthProvision provision);
    /// Drops the signed-in state and saves it, so that the keychain keeps no token.
    QCoro::Task<void> logOut();
    /// GET "/v2/account" with the access token.
    QCoro::Task<runtime::Result<ApiAccount, ApiError>> getAccountAsync();

    /// The account a server answer stands for.
    static Account accountFrom(const ApiAccount& account);

signals:
    void accountChanged();
    void isHavingConnectionIssuesChanged();
    void isLoggedOutChanged();

private:
    QCoro::Task<void> observeAuthStatus();
    QCoro::Task<void> handleAuthStatus(AuthStatus status, std::optional<std::string> accountId);
    QCoro::Task<void> refreshAccount(std::string id);
    void updateAccount(const Account& account);
    void resetToOfflineAccount();
    void setAccount(const Account& account);
    void setIsLoggedOut(bool loggedOut);
    void setIsHavingConnectionIssues(bool issues);
    void authChanged();
    QVariantMap accountProperties() const;

    AuthManager& authManager_;
    ApiServiceAccount& apiService_;
    runtime::Scheduler& scheduler_;
    ManagerReporting reporting_;

    Account account_ = Account::offline;
    bool isHavingConnectionIssues_ = false;
    bool isLoggedOut_ = false;

    // Set by the auth manager's change signals; the loop reads the pair again when set.
    bool authChangedSinceRead_ = false;
    std::optional<Continuation<bool>> changeWait_;
    std::optional<QCoro::Task<void>> observeAuthTask_;

    // Cleared first at destruction: a flow resumed afterwards ends without touching the manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Sleeps sleeps_;
};

} // namespace murmurix::server
