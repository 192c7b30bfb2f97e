#pragma once

#include "platform/keychain/SecretStore.h"

#include <memory>

namespace murmurix::keychain {

/// The secret store of the desktop the application runs on.
std::unique_ptr<SecretStore> makeSystemSecretStore();

} // namespace murmurix::keychain
