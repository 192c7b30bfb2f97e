#pragma once

#include "app/shell/DependencyContainer.h"
#include "audio/MainWindowCloseControl.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/opus/OpusFileEncoder.h"
#include "server/api/ApiServiceConfig.h"

#include <string>

namespace murmurix::test {

/// The main window's close button, which no test of the container has.
class NoWindow final : public audio::MainWindowCloseControl {
public:
    void setMainWindowCloseDisabled(bool) override {}
};

/// What every container talking to the stand-in at `baseUrl` shares: real Opus files, the local
/// API, the default recording limit, no transcription engine and no usage events. The test adds
/// its clock, keyring, network, sound, permissions, window and stores.
inline shell::DependencyContainer::Environment standInEnvironment(const std::string& baseUrl)
{
    shell::DependencyContainer::Environment env;
    env.encoderFactory = opus::OpusFileEncoder::factory();
    env.apiConfig = server::ApiServiceConfig::local;
    env.apiBaseAddress = baseUrl;
    env.maxRecordDuration = [] { return 6000.0; };
    env.transcriptionEngineId = [] { return std::string(); };
    env.track = [](const foundation::AnalyticsEvent&) {};
    return env;
}

} // namespace murmurix::test
