#pragma once

#include "app/views/QrSignIn.h"
#include "platform/qr/QrRenderer.h"
#include "platform/runtime/Scheduler.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <string>

namespace murmurix::shell {
class DependencyContainer;
}

namespace murmurix::app {

/// Drives the sign-in by QR code: asks for a code titled with the computer's name, shows it as
/// a QR image, checks every 2 s whether the phone has confirmed it, renews it when it expires,
/// and signs in once it is confirmed. Any failure starts over 2 s later. A device that is
/// signed in without a code (the stored sign-in could be read only after the screen opened)
/// counts as logged in at once, and the flow stops.
///
/// A code expires by the server's clock: the time it has left is its expiry less the server's
/// time of the answer that brought it, counted down on the monotonic clock from the answer's
/// arrival, so a computer clock that is minutes or hours off neither renews every code at once
/// nor polls one the server has let go. Without a usable time in the answer this computer's
/// clock stands in for the server's.
///
/// Main thread only; every wait goes through the scheduler. One status check runs at a time,
/// and an answer that arrives after its code was left behind (renewed, retried or being signed
/// in with) is dropped. Destroying the view model stops the polling and a pending retry; a
/// sign-in already exchanging its code is still completed.
class LoginViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// QML's instance starts once it has the container: `LoginViewModel { services: DependencyContainer }`.
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    /// The QR image of the current code: black modules on a transparent background; null until
    /// a code is rendered, after a failure and after a rendering failure.
    Q_PROPERTY(QImage qrCodeImage READ qrCodeImage NOTIFY qrCodeImageChanged)
    Q_PROPERTY(bool hasQrCodeImage READ hasQrCodeImage NOTIFY qrCodeImageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)

public:
    static constexpr int bitmapSizePx = 600;
    static constexpr double pdfPageSizePt = 2048;
    static constexpr runtime::Milliseconds pollInterval{2000};
    static constexpr runtime::Milliseconds retryDelay{2000};

    /// Idle until start().
    explicit LoginViewModel(QObject* parent = nullptr);
    /// Made and started at once.
    LoginViewModel(std::shared_ptr<QrSignIn> signIn, std::unique_ptr<qr::QrRenderer> renderer,
                   runtime::Scheduler& scheduler, std::string title, QObject* parent = nullptr);
    ~LoginViewModel() override;

    /// Starts the flow, once. `scheduler` must outlive the view model; `title` names the code
    /// on the phone. Already signed in, it asks for no code and reports the login on the next
    /// turn, once whoever made it is listening.
    void start(std::shared_ptr<QrSignIn> signIn, std::unique_ptr<qr::QrRenderer> renderer,
               runtime::Scheduler& scheduler, std::string title);

    QImage qrCodeImage() const { return qrCodeImage_; }
    bool hasQrCodeImage() const { return !qrCodeImage_.isNull(); }
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return errorMessage_; }
    bool isLoggedIn() const { return isLoggedIn_; }

    shell::DependencyContainer* services() const { return services_; }
    /// Starts the flow on the container's auth and account managers, titled with the
    /// computer's name; once.
    void setServices(shell::DependencyContainer* services);

    /// Requests a new code unless a request is already running.
    void fetchLoginCode();

signals:
    void qrCodeImageChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void isLoggedInChanged();
    void servicesChanged();

private:
    QCoro::Task<void> requestCode();
    void renderCodeImage(const std::string& codeId);
    void startPolling(const std::string& codeId, runtime::Clock::SteadyTime expiresAt);
    void stopPolling();
    void scheduleTick(const std::string& codeId, runtime::Clock::SteadyTime expiresAt);
    QCoro::Task<void> checkStatus(std::string codeId, std::uint64_t code);
    QCoro::Task<void> logIn(std::string codeId);
    void scheduleRetry();
    /// Counts a sign-in made without this screen as its login.
    void followSignIn();
    void setLoggedIn();

    void setQrCodeImage(QImage image);
    void setIsLoading(bool isLoading);
    void setErrorMessage(QString message);

    shell::DependencyContainer* services_ = nullptr;
    // Shared with running checks and sign-ins, which may outlive the view model.
    std::shared_ptr<QrSignIn> signIn_;
    std::unique_ptr<qr::QrRenderer> renderer_;
    runtime::Scheduler* scheduler_ = nullptr;
    std::string title_;

    QImage qrCodeImage_;
    bool isLoading_ = false;
    QString errorMessage_;
    bool isLoggedIn_ = false;
    // A confirmed code is being exchanged: the sign-in it makes is this screen's own.
    bool signingIn_ = false;

    runtime::TimerId pollTimer_ = 0;
    runtime::TimerId retryTimer_ = 0;
    // Numbers the codes being polled; moves on whenever the current code is left behind.
    std::uint64_t currentCode_ = 0;
    // The code whose status check is in flight, or 0.
    std::uint64_t checkingCode_ = 0;
};

} // namespace murmurix::app
