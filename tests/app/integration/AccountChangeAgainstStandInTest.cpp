// Two accounts on one computer, with the application's own container on the real scheduler and
// network, talking to the stand-in in this process: a recording made for one account ends as
// exactly one thread of that account, whoever is signed in at a restart or while it is on its way.

#include "app/integration/StandInEnvironment.h"
#include "app/shell/DependencyContainer.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/hal/VirtualAudioHardware.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"
#include "server/integration/StandInClientFixture.h"
#include "server/upload/ThreadsUploadManager.h"

namespace murmurix::app {
namespace {

using server::ThreadsUploadManager;

class AccountChangeAgainstStandIn : public test::StandInClientFixture {
protected:
    void SetUp() override
    {
        StandInClientFixture::SetUp();
        // The managers run on the real clock here, so the stand-in dates its tokens by it too.
        apiserver::ApiServerOptions options;
        options.port = 0;
        server = std::make_unique<apiserver::ApiServer>(scheduler, options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        api = std::make_unique<server::ApiServiceBase>(http, tokens, scheduler, server::ApiServiceConfig::local,
                                                       server::ApiServiceBase::Options{server->baseUrl().toStdString(), {}});
        start();
    }
    void TearDown() override { quit(); }

    /// A start of the application over the same keyring and folders.
    void start()
    {
        shell::DependencyContainer::Environment env = test::standInEnvironment(server->baseUrl().toStdString());
        env.scheduler = &scheduler;
        env.debug = &debug;
        env.secretStore = &secrets;
        env.http = &http;
        env.audioHardware = &hardware;
        env.capturePermissions = &permissions;
        env.mainWindow = &noWindow;
        env.fileStorage = [this]() -> foundation::FileStorageServiceDefault& { return files; };
        env.xStorage = [this]() -> foundation::XFileStorageService& {
            xStorage = std::make_unique<foundation::XFileStorageService>("xStorage", dir.path(), scheduler, debug);
            return *xStorage;
        };
        container = std::make_unique<shell::DependencyContainer>(env);
    }
    void quit()
    {
        container.reset();
        xStorage.reset();
    }
    ThreadsUploadManager& queue() { return container->uploadManager(); }

    /// Signs in as the login screen does with tokens the stand-in issues for `account`.
    void signIn(const std::string& account)
    {
        const nlohmann::json issued = control("/__control/tokens", nlohmann::json{{"accountId", account}});
        auto provision = server::AuthProvision::fromTokens(issued["authToken"].get<std::string>(),
                                                            issued["refreshToken"].get<std::string>());
        ASSERT_TRUE(provision);
        container->accountManager().applyAuthProvision(*provision);
        ASSERT_TRUE(test::waitFor([&] {
            return container->authManager().status() == server::AuthStatus::authorized() &&
                   container->authManager().currentAccountId() == account && queue().owner() == account;
        }));
    }
    void logOut()
    {
        container->accountManager().logOut();
        ASSERT_TRUE(test::waitFor([&] { return container->authManager().status() == server::AuthStatus::deauthorized(); }));
    }

    /// A finished recording of a few seconds in the recordings folder, handed to the queue.
    audio::AudioTrack record()
    {
        const foundation::StoragePath path = files.makePath(std::nullopt, "ogg");
        std::string error;
        auto encoder = opus::OpusFileEncoder::create(*files.fullPath(path), error);
        EXPECT_TRUE(encoder && encoder->prepare()) << error;
        const std::vector<std::uint8_t> frame(1920, 0); // 20 ms
        for (int i = 0; encoder && i < 150; ++i)
            encoder->write(frame.data(), frame.size());
        EXPECT_TRUE(encoder && encoder->finish());
        audio::AudioTrack track = audio::AudioTrack::make(3.0, path);
        queue().enqueue(track);
        return track;
    }
    bool exists(const audio::AudioTrack& track) { return std::ifstream(*files.fullPath(track.path)).good(); }
    bool settled()
    {
        return queue().isLoaded() && queue().state().kind == server::UploadState::Kind::idle && !queue().currentItem();
    }
    /// The accounts of the threads the stand-in made, in order.
    std::vector<std::string> threadAccounts()
    {
        const nlohmann::json server = state();
        std::vector<std::string> out;
        for (const auto& thread : server["threads"])
            out.push_back(thread["accountId"]);
        return out;
    }
    /// A's recording is sent again for A: one thread of A, from the one upload A made.
    void expectOneThreadOfA(const audio::AudioTrack& track)
    {
        logOut();
        signIn("A");
        ASSERT_TRUE(test::waitFor([&] { return settled() && queue().queue().empty() && queue().heldItems().empty(); }));
        EXPECT_EQ(threadAccounts(), std::vector<std::string>{"A"});
        const nlohmann::json server = state();
        ASSERT_EQ(server["uploads"].size(), 1u);
        ASSERT_EQ(server["threads"].size(), 1u) << "no thread to hold against the upload";
        EXPECT_EQ(server["uploads"][0]["accountId"], "A");
        EXPECT_EQ(server["threads"][0]["remoteKey"], server["uploads"][0]["fileKey"]);
        EXPECT_FALSE(exists(track));
    }

    test::TempDir dir;
    foundation::Debug debug{scheduler};
    keychain::FakeSecretStore secrets;
    hal::VirtualAudioHardware hardware;
    tcc::FakeCapturePermissions permissions;
    test::NoWindow noWindow;
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", scheduler};
    std::unique_ptr<foundation::XFileStorageService> xStorage;
    std::unique_ptr<shell::DependencyContainer> container;
};

TEST_F(AccountChangeAgainstStandIn, ARestartWhileAnotherAccountIsSignedInSendsNothingOfTheHeldRecording)
{
    signIn("A");
    logOut();
    audio::AudioTrack track = record();
    signIn("B");
    ASSERT_TRUE(test::waitFor([&] { return settled() && queue().heldItems().size() == 1; }));

    quit();
    start();
    ASSERT_TRUE(test::waitFor([&] {
        return container->authManager().currentAccountId() == "B" && queue().owner() == "B" && settled();
    }));
    EXPECT_TRUE(queue().queue().empty());
    ASSERT_EQ(queue().heldItems().size(), 1u);
    EXPECT_EQ(queue().heldItems().front().accountId, "A");
    EXPECT_TRUE(state()["uploads"].empty()) << "nothing of A's went out while B was signed in";
    EXPECT_TRUE(exists(track));

    expectOneThreadOfA(track);
}

TEST_F(AccountChangeAgainstStandIn, AnAccountChangeWhileTheUploadIsOnItsWayEndsAsOneThreadOfTheFirstAccount)
{
    signIn("A");
    injectFault({{"path", "/upload/*"}, {"kind", "delay"}, {"delayMs", 1500}});
    audio::AudioTrack track = record();
    // The stand-in takes a fault off its table when the request it applies to arrives.
    ASSERT_TRUE(test::waitFor([&] { return state()["faults"].empty(); }));
    logOut();
    signIn("B");
    ASSERT_TRUE(test::waitFor([&] { return settled() && queue().heldItems().size() == 1; }));
    EXPECT_EQ(queue().heldItems().front().item.completedStage, server::UploadStage::getRemoteKey)
        << "the upload on its way when the account changed is kept";
    EXPECT_TRUE(threadAccounts().empty());
    EXPECT_TRUE(state()["jobs"].empty());

    expectOneThreadOfA(track);
}

} // namespace
} // namespace murmurix::app
