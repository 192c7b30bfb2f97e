/*
 * Adapts QrSignIn to the application's managers. Code, status and provision requests forward to
 * the auth manager, while applying a provision goes to the account manager. Signed-in state and
 * its change notifications combine both managers.
 */
#include "app/views/ManagersQrSignIn.h"

#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

namespace murmurix::app {

ManagersQrSignIn::ManagersQrSignIn(server::AuthManager& authManager, server::AccountManager& accountManager)
    : authManager_(authManager), accountManager_(accountManager)
{
}

QCoro::Task<runtime::Result<server::ApiAuthQrCode, server::ApiError>> ManagersQrSignIn::codeQr(std::string title)
{
    return authManager_.codeQr(std::move(title));
}

QCoro::Task<runtime::Result<bool, server::ApiError>> ManagersQrSignIn::checkQrStatus(std::string codeId)
{
    return authManager_.checkQrStatus(std::move(codeId));
}

QCoro::Task<runtime::Result<server::AuthProvision, server::ApiError>>
ManagersQrSignIn::obtainProvision(std::string codeId)
{
    // The code id is wrapped as a QR credential for the auth manager.
    return authManager_.obtainProvision(server::AuthCredential::qr(std::move(codeId)));
}

QCoro::Task<void> ManagersQrSignIn::applyAuthProvision(server::AuthProvision provision)
{
    return accountManager_.applyAuthProvision(std::move(provision));
}

bool ManagersQrSignIn::isSignedIn() const
{
    using Case = server::AuthStatus::Case;
    const Case status = authManager_.status().kind();
    // A refreshing status still counts as holding the sign-in. Any other status, or a logged-out
    // account, is not signed in.
    const bool holdsSignIn = status == Case::authorized || status == Case::refreshing;
    return holdsSignIn && !accountManager_.isLoggedOut();
}

void ManagersQrSignIn::observeSignIn(QObject* receiver, std::function<void()> changed)
{
    // Either signal calls the same callback. Using receiver as the context object ends both
    // connections when it is destroyed.
    QObject::connect(&authManager_, &server::AuthManager::statusChanged, receiver, changed);
    QObject::connect(&accountManager_, &server::AccountManager::isLoggedOutChanged, receiver, changed);
}

} // namespace murmurix::app
