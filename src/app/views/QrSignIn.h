#pragma once

#include "platform/runtime/Result.h"
#include "server/api/ApiError.h"
#include "server/api/ApiModels.h"
#include "server/auth/AuthProvision.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

class QObject;

namespace murmurix::app {

/// What the QR sign-in needs of the auth and account managers. Main thread; every call resumes
/// its awaiter on the main thread. The implementation outlives every login screen.
class QrSignIn {
public:
    QrSignIn() = default;
    QrSignIn(const QrSignIn&) = delete;
    QrSignIn& operator=(const QrSignIn&) = delete;
    virtual ~QrSignIn() = default;

    /// A new sign-in code titled `title`.
    virtual QCoro::Task<runtime::Result<server::ApiAuthQrCode, server::ApiError>> codeQr(std::string title) = 0;
    /// Whether the phone has confirmed the code.
    virtual QCoro::Task<runtime::Result<bool, server::ApiError>> checkQrStatus(std::string codeId) = 0;
    /// Exchanges a confirmed code for a token pair.
    virtual QCoro::Task<runtime::Result<server::AuthProvision, server::ApiError>> obtainProvision(std::string codeId) = 0;
    /// Makes the provision the signed-in state; does not fail.
    virtual QCoro::Task<void> applyAuthProvision(server::AuthProvision provision) = 0;

    /// Whether the device is signed in and the account holds: true also for a stored sign-in
    /// that could be read only after the login screen opened.
    virtual bool isSignedIn() const = 0;
    /// Calls `changed` whenever isSignedIn() may have changed, for as long as `receiver` lives.
    virtual void observeSignIn(QObject* receiver, std::function<void()> changed) = 0;
};

} // namespace murmurix::app
