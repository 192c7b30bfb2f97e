/*
 * Builds every long-lived service from an Environment in one fixed order, each taking references
 * to those made before it. The application's Environment needs the parts that setApplicationParts
 * stored, and shared() builds the process-wide container from it on first call. QML reaches a
 * container through create(), which prefers one that attach() registered on the engine. Afterwards
 * the auth manager's signals feed the signed-in account to the upload queue gate.
 */
#include "app/shell/DependencyContainer.h"

#include "app/shell/UploadQueueGate.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioRecorder.h"
#include "foundation/Debug.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/RemoteConfigKeys.h"
#include "foundation/SecureStorageKeychainService.h"
#include "foundation/XFileStorageService.h"
#include "foundation/analytics/AnalyticsManager.h"
#include "platform/hal/AudioHardware.h"
#include "platform/http/QtHttpClient.h"
#include "platform/keychain/SecretServiceNotifier.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/opus/OpusFileEncoder.h"
#include "platform/power/LogindResumeNotifier.h"
#include "server/account/AccountManager.h"
#include "server/api/ApiServiceBase.h"
#include "server/auth/AuthManager.h"
#include "server/upload/AnalyticsUploadEvents.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/ThreadsUploadManager.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <cstdio>
#include <cstdlib>

namespace murmurix::shell {

namespace {

/// What attach() leaves with an engine; the engine owns it.
class ContainerProvider : public QObject {
public:
    // The object name is the key that create() looks up among the engine's direct children.
    ContainerProvider(std::function<DependencyContainer&()> provide, QObject* parent)
        : QObject(parent), provide(std::move(provide))
    {
        setObjectName(QStringLiteral("murmurixDependencyContainerProvider"));
    }
    std::function<DependencyContainer&()> provide;
};

// A function-local static holding the application's parts. setApplicationParts overwrites it and
// systemEnvironment reads it.
DependencyContainer::ApplicationParts& applicationParts()
{
    static DependencyContainer::ApplicationParts parts;
    return parts;
}

} // namespace

DependencyContainer::DependencyContainer(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment))
{
    // The order below matters: each service is handed references to ones already built, e.g. the
    // auth manager needs the API service, token store and keychain queue.
    Environment& env = environment_;
    secureStorage_ = std::make_unique<foundation::SecureStorageKeychainService>(*env.secretStore);
    // keychainRunner decides whether keychain calls run on a thread of their own or on the caller.
    keychainQueue_ = std::make_unique<foundation::SecureStorageQueue>(*secureStorage_, *env.scheduler, env.keychainRunner);
    // The application's container is never destroyed: a sign-in saved just before quitting is
    // written before the process ends.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { keychainQueue_->waitUntilIdle(); });
    // The two file stores come from the Environment's factories, called here. The container only
    // points at them and does not own them.
    fileStorageService_ = &env.fileStorage();
    xStorage_ = &env.xStorage();
    // One token store is shared by the API service and the auth manager.
    tokens_ = std::make_unique<server::ApiTokenStore>();
    server::ApiServiceBase::Options apiOptions{env.apiBaseAddress, env.transcriptionEngineId};
    apiService_ = std::make_unique<server::ApiServiceBase>(*env.http, *tokens_, *env.scheduler, env.apiConfig, apiOptions);
    audioStorageManager_ =
        std::make_unique<server::AudioStorageManager>(*fileStorageService_, *apiService_, *env.scheduler);
    const server::ManagerReporting reporting{env.track, env.debug};
    authManager_ = std::make_unique<server::AuthManager>(*apiService_, *tokens_, *keychainQueue_, *env.scheduler,
                                                         env.resumeNotifier, reporting);
    if (env.keyringNotifier)
        connect(env.keyringNotifier, &keychain::SecretServiceNotifier::appeared, authManager_.get(),
                &server::AuthManager::keyringAppeared);
    accountManager_ = std::make_unique<server::AccountManager>(*authManager_, *apiService_, *env.scheduler, reporting);
    uploadEvents_ = std::make_unique<server::AnalyticsUploadEvents>(env.track);
    // readUploadQueueInline picks the loader: true reads the stored queue on the caller, false on
    // the manager's own thread.
    uploadManager_ = std::make_unique<server::ThreadsUploadManager>(
        *apiService_, *fileStorageService_, *xStorage_, *audioStorageManager_, *uploadEvents_, *env.scheduler, 3,
        env.readUploadQueueInline ? server::ThreadsUploadManager::Loader::caller
                                  : server::ThreadsUploadManager::Loader::ownThread);
    // Made in the same turn as the queue, whose stored items arrive on a later one: nothing is
    // processed before a sign-in has told whose items are whose.
    uploadQueueGate_ = std::make_unique<UploadQueueGate>(*uploadManager_);
    // Both status changes and account-id changes end in signedInAccountChanged, which reads the
    // current state afresh each time.
    connect(authManager_.get(), &server::AuthManager::statusChanged, this, &DependencyContainer::signedInAccountChanged);
    connect(authManager_.get(), &server::AuthManager::currentAccountIdChanged, this,
            &DependencyContainer::signedInAccountChanged);

    // The duration is read once here for the recorder's constructor. The recorder also receives
    // the function itself as configuredMaxRecordingDuration.
    const double maxRecordDuration = env.maxRecordDuration();
    audioCapture_ = std::make_unique<audio::AudioCaptureManager>(*env.audioHardware, *env.capturePermissions,
                                                                 *env.scheduler, env.encoderFactory);
    audio::AudioRecorder::Environment recorderEnvironment;
    recorderEnvironment.scheduler = env.scheduler;
    recorderEnvironment.mainWindow = env.mainWindow;
    recorderEnvironment.sendEvent = env.track;
    recorderEnvironment.configuredMaxRecordingDuration = env.maxRecordDuration;
    audioRecorder_ = std::make_unique<audio::AudioRecorder>(*audioCapture_, *fileStorageService_, *uploadManager_,
                                                             maxRecordDuration, std::move(recorderEnvironment));
}

DependencyContainer::~DependencyContainer() = default;

// The gate gets the current account id only when the status is authorized. For any other
// non-refreshing status, such as signed out, it gets std::nullopt.
void DependencyContainer::signedInAccountChanged()
{
    // A token refresh changes nobody's standing: the queue goes on as it was.
    if (authManager_->status().kind() == server::AuthStatus::Case::refreshing)
        return;
    const bool signedIn = authManager_->status() == server::AuthStatus::authorized();
    uploadQueueGate_->signedInAccountChanged(signedIn ? authManager_->currentAccountId() : std::nullopt);
}

void DependencyContainer::setApplicationParts(ApplicationParts parts)
{
    // Copies the three pointers, replacing whatever an earlier call stored.
    applicationParts() = parts;
}

DependencyContainer::Environment DependencyContainer::systemEnvironment()
{
    const ApplicationParts& parts = applicationParts();
    // A missing scheduler, capture permissions or main window makes the process print a message
    // and abort, rather than build services on null parts.
    if (!parts.scheduler || !parts.capturePermissions || !parts.mainWindow) {
        std::fprintf(stderr, "DependencyContainer: the application has not handed over its parts\n");
        std::abort();
    }
    runtime::Scheduler& scheduler = *parts.scheduler;
    // The platform lives as long as the process, like the container made from it. It is never
    // destroyed: it runs on the application's scheduler, which is gone before static objects
    // would be destroyed at exit.
    static keychain::SecretStore* secretStore = keychain::makeSystemSecretStore().release();
    static http::QtHttpClient* http = new http::QtHttpClient(scheduler);
    static hal::AudioHardware* hardware = hal::makeSystemAudioHardware(scheduler, scheduler).release();
    static power::ResumeNotifier* resumeNotifier = power::makeSystemResumeNotifier().release();
    static keychain::SecretServiceNotifier* keyringNotifier = keychain::makeSystemSecretServiceNotifier().release();

    Environment env;
    env.scheduler = &scheduler;
    env.capturePermissions = parts.capturePermissions;
    env.mainWindow = parts.mainWindow;
    env.debug = &foundation::Debug::shared();
    env.secretStore = secretStore;
    env.http = http;
    env.audioHardware = hardware;
    env.resumeNotifier = resumeNotifier;
    env.keyringNotifier = keyringNotifier;
    env.encoderFactory = opus::OpusFileEncoder::factory();
    // The store factories hand back process-wide shared instances. They run when the constructor
    // reaches them, not here.
    env.fileStorage = [] () -> foundation::FileStorageServiceDefault& { return foundation::FileStorageServiceDefault::shared(); };
    env.xStorage = [] () -> foundation::XFileStorageService& { return foundation::XFileStorageService::shared(); };
    env.apiConfig = server::apiServiceConfigFromEnvironment();
    env.maxRecordDuration = [] { return foundation::RemoteConfigKeys::maxRecordDuration(); };
    env.transcriptionEngineId = [] { return foundation::RemoteConfigKeys::transcriptionEngineId(); };
    // Every usage event goes to the analytics manager.
    env.track = [](const foundation::AnalyticsEvent& event) { foundation::AnalyticsManager::track(event); };
    return env;
}

DependencyContainer& DependencyContainer::shared()
{
    // Never destroyed, like the platform it is made on (see systemEnvironment()).
    static DependencyContainer* container = new DependencyContainer(systemEnvironment());
    return *container;
}

void DependencyContainer::attach(QQmlEngine& engine, std::function<DependencyContainer&()> provide)
{
    // The provider becomes a child of the engine, so it is destroyed along with the engine.
    new ContainerProvider(std::move(provide), &engine);
}

DependencyContainer* DependencyContainer::create(QQmlEngine* engine, QJSEngine*)
{
    // Only direct children of the engine are searched. A null engine, or an engine without a
    // provider, falls back to shared().
    auto* provider = engine ? engine->findChild<ContainerProvider*>(QStringLiteral("murmurixDependencyContainerProvider"),
                                                                    Qt::FindDirectChildrenOnly)
                            : nullptr;
    DependencyContainer* container = provider ? &provider->provide() : &shared();
    // CppOwnership stops the JavaScript engine's garbage collector from deleting a container it
    // did not create.
    QJSEngine::setObjectOwnership(container, QJSEngine::CppOwnership);
    return container;
}

} // namespace murmurix::shell
