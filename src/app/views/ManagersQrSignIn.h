#pragma once

#include "app/views/QrSignIn.h"

namespace murmurix::server {
class AccountManager;
class AuthManager;
} // namespace murmurix::server

namespace murmurix::app {

/// The QR sign-in on the application's auth and account managers.
class ManagersQrSignIn final : public QrSignIn {
public:
    /// Both managers must outlive this object.
    ManagersQrSignIn(server::AuthManager& authManager, server::AccountManager& accountManager);

    QCoro::Task<runtime::Result<server::ApiAuthQrCode, server::ApiError>> codeQr(std::string title) override;
    QCoro::Task<runtime::Result<bool, server::ApiError>> checkQrStatus(std::string codeId) override;
    QCoro::Task<runtime::Result<server::AuthProvision, server::ApiError>> obtainProvision(std::string codeId) override;
    QCoro::Task<void> applyAuthProvision(server::AuthProvision provision) override;
    /// Authorized (or refreshing its token), and the account manager does not ask for a new sign-in.
    bool isSignedIn() const override;
    void observeSignIn(QObject* receiver, std::function<void()> changed) override;

private:
    server::AuthManager& authManager_;
    server::AccountManager& accountManager_;
};

} // namespace murmurix::app
