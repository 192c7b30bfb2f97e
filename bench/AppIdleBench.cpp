// The application at rest: signed in, in the tray, no window open. Runs the real program against
// the stand-in on 127.0.0.1:3000 (the `local` API environment) on a desktop with a tray, signs
// it in as the phone would, closes its window, then reads its CPU time and resident memory from
// /proc over 30 s. A bare Qt application with one tray icon, run the same way, is the memory
// reference. Needs tools/with-services and tools/with-desktop around it.

#include "api-server/ApiServer.h"
#include "platform/runtime/QtScheduler.h"
#include "support/ControlClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace murmurix;

namespace {

constexpr int restSeconds = 30;

using test::waitFor;

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

/// CPU seconds the process has used so far (user and system, exited threads included), from
/// /proc/PID/stat; its resolution is one clock tick (10 ms), a 3000th of the 30 s at rest.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

/// Resident memory in MB, from /proc/PID/status.
double residentMb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

bool hasRequest(const nlohmann::json& state, const std::string& method, const std::string& path)
{
    if (!state.is_object() || !state.contains("requests"))
        return false;
    for (const auto& entry : state["requests"])
        if (entry.value("method", "") == method && entry.value("path", "") == path)
            return true;
    return false;
}

/// Closes every top-level window of `pid` as the window manager's close button would.
void closeWindowsOf(qint64 pid)
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    search.waitForFinished(10'000);
    for (const QByteArray& id : search.readAllStandardOutput().split('\n'))
        if (!id.trimmed().isEmpty())
            QProcess::execute("wmctrl", {"-i", "-c", QString::fromLatin1(id.trimmed())});
}

struct Rest {
    double cpuShare;
    double rssMb;
};

Rest measureRest(qint64 pid)
{
    QElapsedTimer wall;
    const double before = cpuSeconds(pid);
    wall.start();
    settle(restSeconds * 1000);
    const double used = cpuSeconds(pid) - before;
    return {used / (double(wall.elapsed()) / 1000.0), residentMb(pid)};
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
    process.waitForFinished(5'000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_app_idle: needs a desktop with a tray (tools/with-desktop)\n");
        return 1;
    }

    runtime::QtScheduler scheduler;
    apiserver::ApiServerOptions options;
    options.port = 3000;
    apiserver::ApiServer server(scheduler, options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "bench_app_idle: the stand-in cannot listen on port 3000: %s\n", qPrintable(error));
        return 1;
    }
    test::ControlClient control(server.baseUrl());

    // Both captures allowed beforehand, so the sign-in leads straight to the main window.
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Murmurix", "Murmurix");
        settings.setValue("capturePermissions/microphoneAllowed", true);
        settings.setValue("capturePermissions/systemAudioAllowed", true);
    }

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MURMURIX_API_ENV", "local");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(MURMURIX_APP_PATH, {});
    if (!app.waitForStarted(10'000)) {
        std::fprintf(stderr, "bench_app_idle: cannot start %s\n", MURMURIX_APP_PATH);
        return 1;
    }

    // Whether the app made this request of the stand-in within a minute; stops it when not.
    auto awaitRequest = [&](const char* method, const char* path, const char* failure) {
        if (waitFor([&] { return hasRequest(control.call("/__control/state"), method, path); }, 60'000))
            return true;
        std::fprintf(stderr, "bench_app_idle: %s\n", failure);
        stop(app);
        return false;
    };
    if (!awaitRequest("POST", "/v2/auth/qr/code/", "the app asked for no sign-in code"))
        return 1;
    control.call("/__control/qr/confirm", "{}");
    if (!awaitRequest("GET", "/v2/account", "the app did not sign in"))
        return 1;
    settle(3000); // the onboarding window fades out and the main window comes up
    closeWindowsOf(app.processId());
    settle(5000);
    const Rest rest = measureRest(app.processId());
    stop(app);

    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedChannels);
    bare.start(BARE_TRAY_PATH, {});
    bare.waitForStarted(10'000);
    settle(5000);
    const Rest reference = measureRest(bare.processId());
    stop(bare);

    std::printf("app_idle_cpu_share: %.6f\n", rest.cpuShare);
    std::printf("app_idle_rss_mb: %.1f\n", rest.rssMb);
    std::printf("bare_qt_tray_rss_mb: %.1f\n", reference.rssMb);
    std::printf("app_idle_rss_vs_bare_qt: %.2f\n", rest.rssMb / reference.rssMb);
    return 0;
}
