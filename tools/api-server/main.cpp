// murmurix-api-server: the local stand-in of the API, for a local run of the app and for tests.
#include "api-server/ApiServer.h"

#include "platform/runtime/QtScheduler.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace murmurix;

namespace {

// Leaves out unchanged when the option is absent, keeping the ApiServerOptions default; false only
// when the text is not a whole number, such as "1.5" or "60s".
bool readSeconds(const QCommandLineParser& parser, const QString& name, std::chrono::seconds& out)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const qlonglong value = parser.value(name).toLongLong(&ok);
    if (!ok)
        return false;
    out = std::chrono::seconds(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("murmurix-api-server");

    QCommandLineParser parser;
    parser.setApplicationDescription("Local stand-in of the Murmurix API on 127.0.0.1.");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "Port to listen on; 0 picks a free one (default 3000).", "N", "3000"},
        {"data", "Keep uploaded files in this folder instead of in memory.", "DIR"},
        {"state", "Keep accounts, sign-ins, uploads, jobs, threads and feedback in this folder, so that a restart "
                  "still knows them.", "DIR"},
        {"access-token-lifetime", "Seconds an access token stays valid (default 3600).", "SEC"},
        {"refresh-token-lifetime", "Seconds a refresh token stays valid (default 30 days).", "SEC"},
        {"qr-lifetime", "Seconds a sign-in QR code stays valid (default 120).", "SEC"},
    });
    parser.process(app);

    apiserver::ApiServerOptions options;
    bool ok = false;
    // The option defaults to "3000", so it always has a value; toUInt rejects text and negatives,
    // and the bound rejects values such as 70000. Bad arguments exit with 2, unlike the 1 of a
    // failed start.
    const uint port = parser.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "murmurix-api-server: --port needs a number from 0 to 65535\n");
        return 2;
    }
    options.port = static_cast<std::uint16_t>(port);
    // Absent options give empty folders, which mean none: reset, for one, checks dataDir with
    // isEmpty.
    options.dataDir = parser.value("data");
    options.stateDir = parser.value("state");
    // The first bad lifetime stops the reading, and the program exits with 2.
    if (!readSeconds(parser, "access-token-lifetime", options.accessTokenLifetime)
        || !readSeconds(parser, "refresh-token-lifetime", options.refreshTokenLifetime)
        || !readSeconds(parser, "qr-lifetime", options.qrCodeLifetime)) {
        std::fprintf(stderr, "murmurix-api-server: lifetimes are whole seconds\n");
        return 2;
    }

    runtime::QtScheduler scheduler;
    apiserver::ApiServer server(scheduler, options);
    QString error;
    // start fills error with the reason when it fails.
    if (!server.start(&error)) {
        std::fprintf(stderr, "murmurix-api-server: %s\n", qPrintable(error));
        return 1;
    }
    // Tests that start it on port 0 read the chosen port from this first line.
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    // The event loop serves requests until the process is stopped.
    return app.exec();
}
