#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace murmurix::apiserver {

/// The development key every stand-in signs its tokens with, so that tokens stay valid across
/// restarts of a local run. Never a production secret.
inline QByteArray developmentSigningKey()
{
    return QByteArrayLiteral("murmurix-local-development-signing-key");
}

/// How a stand-in runs. The lifetimes can also be changed while it runs (control endpoint).
struct ApiServerOptions {
    std::uint16_t port = 3000;  ///< 0 picks a free port
    std::chrono::seconds accessTokenLifetime{3600};
    std::chrono::seconds refreshTokenLifetime{30 * 24 * 3600};
    std::chrono::seconds qrCodeLifetime{120};
    QString dataDir;  ///< where uploaded bytes are kept; empty keeps them in memory
    /// Where the accounts, sign-ins, uploads, jobs, threads and feedback are kept across
    /// restarts; empty keeps them in memory only.
    QString stateDir;
    QByteArray signingKey = developmentSigningKey();
};

} // namespace murmurix::apiserver
