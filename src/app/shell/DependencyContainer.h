#pragma once

#include "foundation/SecureStorageQueue.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/opus/AudioFileEncoder.h"
#include "server/api/ApiServiceConfig.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace murmurix {
namespace audio {
class AudioCaptureManager;
class AudioRecorder;
class MainWindowCloseControl;
} // namespace audio
namespace foundation {
class Debug;
class FileStorageServiceDefault;
class SecureStorageKeychainService;
class XFileStorageService;
} // namespace foundation
namespace hal {
class AudioHardware;
}
namespace http {
class HttpClient;
}
namespace keychain {
class SecretServiceNotifier;
class SecretStore;
} // namespace keychain
namespace power {
class ResumeNotifier;
}
namespace runtime {
class Scheduler;
}
namespace server {
class AccountManager;
class ApiServiceBase;
class ApiTokenStore;
class AudioStorageManager;
class AuthManager;
class ThreadsUploadManager;
class UploadEventSink;
} // namespace server
namespace tcc {
class CapturePermissions;
}
} // namespace murmurix

namespace murmurix::shell {

class UploadQueueGate;

/// Creates every long-lived service exactly once, in a fixed order, and hands the same instances
/// to every view. The application's container is made on first need (the first view or view
/// model that reads a service), never at launch, and lives until the process ends.
///
/// Main thread only: creation, the services and every read.
class DependencyContainer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /// The platform the services run on. Every pointer must outlive the container; the two
    /// store factories are called during creation, at their place in the order.
    struct Environment {
        runtime::Scheduler* scheduler = nullptr;
        foundation::Debug* debug = nullptr;
        keychain::SecretStore* secretStore = nullptr;
        /// Who runs the keychain calls: a thread of their own, or the caller on virtual time.
        foundation::SecureStorageQueue::Runner keychainRunner = foundation::SecureStorageQueue::Runner::ownThread;
        /// Tells when the keyring appears, so that what it could not do is tried again; may be null.
        keychain::SecretServiceNotifier* keyringNotifier = nullptr;
        http::HttpClient* http = nullptr;
        hal::AudioHardware* audioHardware = nullptr;
        tcc::CapturePermissions* capturePermissions = nullptr;
        /// Tells when the computer wakes up, so the sign-in is checked again; may be null.
        power::ResumeNotifier* resumeNotifier = nullptr;
        /// The main window's close button, which the recorder takes away while it records.
        audio::MainWindowCloseControl* mainWindow = nullptr;
        opus::AudioFileEncoderFactory encoderFactory;
        std::function<foundation::FileStorageServiceDefault&()> fileStorage;
        std::function<foundation::XFileStorageService&()> xStorage;
        server::ApiServiceConfig apiConfig = server::ApiServiceConfig::prod;
        /// Replaces the environment's address (a stand-in server on a free port).
        std::optional<std::string> apiBaseAddress;
        /// Seconds; read once, during creation.
        std::function<double()> maxRecordDuration;
        std::function<std::string()> transcriptionEngineId;
        /// Where usage events go.
        std::function<void(const foundation::AnalyticsEvent&)> track;
        /// The upload queue reads what it stored on the creating thread (tests on virtual time)
        /// rather than on a thread of its own.
        bool readUploadQueueInline = false;
    };

    /// What the running application already has and shares with the services.
    struct ApplicationParts {
        runtime::Scheduler* scheduler = nullptr;
        tcc::CapturePermissions* capturePermissions = nullptr;
        audio::MainWindowCloseControl* mainWindow = nullptr;
    };
    /// The application hands over its parts at launch; the container is still made only at the
    /// first need. Main thread, before any window shows.
    static void setApplicationParts(ApplicationParts parts);

    /// The process's own platform: the application's parts, the sound server, the Secret
    /// Service, the network, the recordings folder and "xStorage" in the application's data
    /// folder, and the API environment named by MURMURIX_API_ENV (`local` is the stand-in on
    /// 127.0.0.1:3000; `prod` when unset), read here, once.
    static Environment systemEnvironment();

    /// Creates the services in order (see the constructor's body).
    explicit DependencyContainer(Environment environment, QObject* parent = nullptr);
    ~DependencyContainer() override;

    /// The application's container, created by the first call from systemEnvironment().
    static DependencyContainer& shared();

    /// Makes the container that `provide` gives, at the first need, what QML's
    /// DependencyContainer is in `engine` (tests and pictures).
    static void attach(QQmlEngine& engine, std::function<DependencyContainer&()> provide);
    /// QML's access: the container attached to the engine, else shared(), created now.
    static DependencyContainer* create(QQmlEngine* engine, QJSEngine*);

    foundation::SecureStorageKeychainService& secureStorage() const { return *secureStorage_; }
    foundation::FileStorageServiceDefault& fileStorageService() const { return *fileStorageService_; }
    foundation::XFileStorageService& xStorage() const { return *xStorage_; }
    server::ApiServiceBase& apiService() const { return *apiService_; }
    server::AudioStorageManager& audioStorageManager() const { return *audioStorageManager_; }
    server::AuthManager& authManager() const { return *authManager_; }
    server::AccountManager& accountManager() const { return *accountManager_; }
    server::ThreadsUploadManager& uploadManager() const { return *uploadManager_; }
    audio::AudioCaptureManager& audioCapture() const { return *audioCapture_; }
    audio::AudioRecorder& audioRecorder() const { return *audioRecorder_; }

    runtime::Scheduler& scheduler() const { return *environment_.scheduler; }
    /// Reports a usage event on the main thread.
    void track(const foundation::AnalyticsEvent& event) const { environment_.track(event); }

private:
    /// The upload queue works only for the signed-in account (see UploadQueueGate).
    void signedInAccountChanged();

    Environment environment_;

    // Declared in creation order, so they are destroyed in reverse.
    std::unique_ptr<foundation::SecureStorageKeychainService> secureStorage_;
    std::unique_ptr<foundation::SecureStorageQueue> keychainQueue_;
    foundation::FileStorageServiceDefault* fileStorageService_ = nullptr;
    foundation::XFileStorageService* xStorage_ = nullptr;
    std::unique_ptr<server::ApiTokenStore> tokens_;
    std::unique_ptr<server::ApiServiceBase> apiService_;
    std::unique_ptr<server::AudioStorageManager> audioStorageManager_;
    std::unique_ptr<server::AuthManager> authManager_;
    std::unique_ptr<server::AccountManager> accountManager_;
    std::unique_ptr<server::UploadEventSink> uploadEvents_;
    std::unique_ptr<server::ThreadsUploadManager> uploadManager_;
    std::unique_ptr<UploadQueueGate> uploadQueueGate_;
    std::unique_ptr<audio::AudioCaptureManager> audioCapture_;
    std::unique_ptr<audio::AudioRecorder> audioRecorder_;
};

} // namespace murmurix::shell
