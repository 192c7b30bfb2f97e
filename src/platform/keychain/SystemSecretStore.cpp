/*
 * Chooses the libsecret store as the desktop's secret store, as a new instance on each call.
 */
#include "platform/keychain/SystemSecretStore.h"

#include "platform/keychain/LibsecretSecretStore.h"

namespace murmurix::keychain {

std::unique_ptr<SecretStore> makeSystemSecretStore()
{
    return std::make_unique<LibsecretSecretStore>();
}

} // namespace murmurix::keychain
