#pragma once

#include "foundation/SecureStorageQueue.h"
#include "platform/power/ResumeNotifier.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/Scheduler.h"
#include "server/api/ApiService.h"
#include "server/api/ApiTokenChoice.h"
#include "server/auth/AuthCredential.h"
#include "server/auth/AuthManagerError.h"
#include "server/auth/AuthState.h"
#include "server/auth/AuthStatus.h"
#include "server/auth/ManagerReporting.h"
#include "server/auth/Sleeps.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace murmurix::server {

/// Owns the device's signed-in state: restores it from the keychain, installs a provision
/// (publishing the status, the account id and the credential kind, and handing both tokens to the
/// API client), checks the access token right after start and 120 s after each check, and
/// refreshes it 300 s before it expires through one retrying refresh chain at a time. A 401 or
/// 403 answer to the refresh, or a refreshed token of an anonymous account, signs the device out.
///
/// A token that was just issued has its time left measured from its arrival with the lifetime
/// the server gave it, so a computer clock that is off does not make it look expired; and it is
/// not refreshed again before half its lifetime has passed, so tokens that live only minutes do
/// not make the refreshes follow each other without pause. A token restored from the keychain
/// has no arrival to measure from, and its expiry read on a clock running behind the server's
/// would have it sent after it ran out: it is refreshed at the first check, before it is used.
///
/// The keychain is read and written in the background, in order. A read that fails (the keyring
/// is locked, slow or not there) is not taken for "signed out": the device shows as signed out
/// meanwhile, nothing is written over the stored state, and the read is tried again a few seconds
/// later, with each check and when the keyring appears. A save that fails is tried again with
/// each check.
/// It also exchanges a credential for a provision and wraps the two QR-code calls.
///
/// Main thread only: every write of the observable state, the flags and the tokens happens there;
/// the flows only wait for the network and for the scheduler. When the computer wakes from sleep
/// the check runs at once, since the scheduler's timers stood still meanwhile. The collaborators
/// must outlive the manager; destroying it ends its flows.
class AuthManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(murmurix::server::AuthStatus status READ status NOTIFY statusChanged)
    /// The raw credential kind of the installed access token; empty when signed out.
    Q_PROPERTY(QString activeCredentialKind READ activeCredentialKindText NOTIFY activeCredentialKindChanged)
    /// The account id of the installed access token; empty when signed out.
    Q_PROPERTY(QString currentAccountId READ currentAccountIdText NOTIFY currentAccountIdChanged)

public:
    /// Period of the expiry check.
    static constexpr std::chrono::milliseconds refreshTokenCheckInterval{120'000};
    /// Wait before the first retry of a refresh chain, and before an extra forced refresh.
    static constexpr std::chrono::milliseconds refreshTokenRetryInterval{2'000};
    /// While the server keeps failing the wait doubles up to this.
    static constexpr std::chrono::milliseconds refreshTokenRetryIntervalMax{60'000};
    /// An access token with this long or less left is refreshed.
    static constexpr std::chrono::milliseconds refreshMargin{300'000};
    /// A new access token is not refreshed before half its lifetime, nor before this.
    static constexpr std::chrono::milliseconds refreshFloorMinimum{5'000};
    /// A first read of the keychain that failed is tried again this much later.
    static constexpr std::chrono::milliseconds keychainRetryDelay{5'000};

    /// Reads the saved state through `keychain` and starts (the first check) once it is read or
    /// could not be. `resumeNotifier` may be null (no wake-ups are seen then).
    AuthManager(ApiServiceAuth& apiService, ApiTokenStore& apiTokens, foundation::SecureStorageQueue& keychain,
                runtime::Scheduler& scheduler,
                power::ResumeNotifier* resumeNotifier = nullptr, ManagerReporting reporting = {});
    ~AuthManager() override;

    AuthStatus status() const { return status_; }
    std::optional<AuthCredentialKind> activeCredentialKind() const { return activeCredentialKind_; }
    std::optional<std::string> currentAccountId() const { return currentAccountId_; }
    /// The state that is saved to the keychain; holds the tokens, so keep it out of logs.
    const AuthState& state() const { return state_; }
    /// Saves the state in the background. Until the stored state has been read this saves
    /// nothing: the read decides (a sign-in or sign-out made meanwhile is saved then).
    void saveState();
    /// The keyring has appeared on the session bus: what it could not do is tried again now.
    void keyringAppeared();
    /// True while the device shows as signed out only because the stored sign-in could not be
    /// read yet, and nobody has signed in since: that sign-in may still come back, so this is
    /// no log-out.
    bool isAwaitingStoredSignIn() const { return !storedStateKnown_ && !changedBeforeRead_; }

    /// When set while a refresh attempt runs, one more attempt follows a successful one.
    bool shouldForceAuthTokenRefresh() const { return shouldForceAuthTokenRefresh_; }
    void setShouldForceAuthTokenRefresh(bool force) { shouldForceAuthTokenRefresh_ = force; }
    /// True while a refresh chain runs.
    bool isRefreshAuthTokenScheduled() const { return isRefreshAuthTokenScheduled_; }

    /// Installs `provision` (or drops the installed one), publishes what it carries, hands its
    /// tokens to the API client and schedules a check. Does not save: callers do.
    void updateAuthState(std::optional<AuthProvision> provision);
    /// No provision: deauthorized. A token restored from the keychain, or one with 300 s or less
    /// left: a refresh. Otherwise authorized.
    void checkAuthState();
    /// Starts a refresh chain unless one runs already.
    void scheduleAuthTokenRefresh();

    /// Exchanges `credential` for a token pair and makes a provision of it, without installing
    /// it. A pair that does not decode fails with `malformedResponse`.
    QCoro::Task<runtime::Result<AuthProvision, ApiError>> obtainProvision(AuthCredential credential);
    /// A new QR code titled `title`.
    QCoro::Task<runtime::Result<ApiAuthQrCode, ApiError>> codeQr(std::string title);
    /// Whether the phone has confirmed the code, so that it can be exchanged.
    QCoro::Task<runtime::Result<bool, ApiError>> checkQrStatus(std::string codeId);

signals:
    void statusChanged();
    void activeCredentialKindChanged();
    void currentAccountIdChanged();

private:
    /// When the installed access token arrived, by both clocks.
    struct Arrival {
        runtime::Clock::SteadyTime steady;
        runtime::Clock::WallTime wall;
    };

    void readStoredState();
    void storedStateRead(runtime::Result<std::optional<AuthState>, std::string> loaded);
    void stateSaved(bool saved);
    /// Tries again what the keychain could not do.
    void retryKeychain();
    /// Logs `problem`, unless it is the one logged last.
    void keychainTrouble(const std::string& problem);
    void start();
    /// updateAuthState(); `arrivedNow` when the access token was just issued, not restored.
    void install(std::optional<AuthProvision> provision, bool arrivedNow);
    /// The installed token's time left; it has an arrival.
    std::chrono::milliseconds accessTimeLeft() const;
    /// How long the installed token is still too new to refresh; zero or less when it is not. It
    /// has an arrival.
    std::chrono::milliseconds untilRefreshAllowed() const;
    std::chrono::milliseconds accessLifetime(const Arrival& arrival) const;
    std::chrono::milliseconds sinceArrival(const Arrival& arrival) const;
    void checkAgainIn(std::chrono::milliseconds wait);
    QCoro::Task<void> runPeriodicChecks();
    QCoro::Task<void> refreshAuthToken(std::int64_t retryNumber);
    /// One attempt; nothing when it returned normally (refreshed, or signed out by the server).
    QCoro::Task<std::optional<AuthRefreshError>> performAuthTokenRefresh(std::int64_t retryNumber);
    QCoro::Task<runtime::Result<std::string, ApiError>> refreshAuthAsync();
    void applyRefreshedAuthInfo(const AuthAuthInfo& info, const AuthProvision& base);
    bool isInstalled(const std::string& provisionId) const;
    void setStatus(AuthStatus status);
    QString activeCredentialKindText() const;
    QString currentAccountIdText() const;

    ApiServiceAuth& apiService_;
    ApiTokenStore& apiTokens_;
    foundation::SecureStorageQueue& keychain_;
    runtime::Scheduler& scheduler_;
    ManagerReporting reporting_;

    AuthStatus status_;
    std::optional<AuthCredentialKind> activeCredentialKind_;
    std::optional<std::string> currentAccountId_;
    AuthState state_;
    bool shouldForceAuthTokenRefresh_ = false;
    bool isRefreshAuthTokenScheduled_ = false;
    std::optional<QCoro::Task<void>> periodicRefreshTask_;
    // None for a token restored from the keychain: its arrival is unknown, so it is refreshed.
    std::optional<Arrival> accessArrival_;
    std::optional<runtime::TimerId> dueCheck_;

    bool started_ = false;
    // Until the stored state has been read nothing is written over it.
    bool storedStateKnown_ = false;
    bool readingState_ = false;
    std::optional<runtime::TimerId> readRetry_;
    // The user signed in or out before the stored state could be read: that is newer than it.
    bool changedBeforeRead_ = false;
    bool saveFailed_ = false;
    std::string lastKeychainTrouble_;

    // Cleared first at destruction: a flow resumed afterwards ends without touching the manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Sleeps sleeps_;
};

} // namespace murmurix::server
