// The application while it waits, run as the real program on a desktop with a tray against the
// stand-in on 127.0.0.1:3000 (the `local` API environment); CPU time and resident memory come
// from /proc. Three waits, in this order:
// - the login screen with no server behind it (its indicator turns while it retries), 20 s;
// - signed in, resting in the tray with no window open, 30 s; a bare Qt application with one
//   tray icon, run the same way, is the memory reference;
// - the main window open during a recording, 20 s.
// Needs tools/with-services and tools/with-desktop around it.

#include "api-server/ApiServer.h"
#include "platform/runtime/QtScheduler.h"
#include "support/ControlClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace murmurix;

namespace {

constexpr int loginWaitSeconds = 20;
constexpr int restSeconds = 30;
constexpr int recordingSeconds = 20;

using test::waitFor;

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

/// CPU seconds the process has used so far (user and system, exited threads included), from
/// /proc/PID/stat; its resolution is one clock tick (10 ms), a 2000th of a 20 s wait.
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

QByteArray output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    return process.readAllStandardOutput();
}

/// The ids of the mapped top-level windows of `pid`.
QStringList windowsOf(qint64 pid)
{
    QStringList ids;
    for (const QByteArray& id : output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n'))
        if (!id.trimmed().isEmpty())
            ids << QString::fromLatin1(id.trimmed());
    return ids;
}

/// Closes every top-level window of `pid` as the window manager's close button would.
void closeWindowsOf(qint64 pid)
{
    for (const QString& id : windowsOf(pid))
        QProcess::execute("wmctrl", {"-i", "-c", id});
}

/// Clicks the middle of the main window's bottom button (the 48-high "Start recording", 8 above
/// the window's 16-wide margin), as a mouse would.
void clickStartRecording(qint64 pid)
{
    for (const QString& id : windowsOf(pid)) {
        int width = 0;
        int height = 0;
        for (const QByteArray& line : output("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
            if (line.startsWith("WIDTH="))
                width = line.mid(6).toInt();
            if (line.startsWith("HEIGHT="))
                height = line.mid(7).toInt();
        }
        if (width != 375)
            continue;
        QProcess::execute("xdotool", {"mousemove", "--window", id, QString::number(width / 2),
                                      QString::number(height - 16 - 8 - 24), "click", "1"});
    }
}

/// Whether some program records from the sound server.
bool somethingRecords()
{
    return !output("pactl", {"list", "short", "source-outputs"}).trimmed().isEmpty();
}

bool answersOnPort3000()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 3000);
    return socket.waitForConnected(1000);
}

struct Rest {
    double cpuShare;
    double rssMb;
};

Rest measure(qint64 pid, int seconds)
{
    QElapsedTimer wall;
    const double before = cpuSeconds(pid);
    wall.start();
    settle(seconds * 1000);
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

/// Starts the program on the stand-in's address; false when it cannot be started.
bool startApp(QProcess& app)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MURMURIX_API_ENV", "local");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(MURMURIX_APP_PATH, {});
    if (app.waitForStarted(10'000))
        return true;
    std::fprintf(stderr, "bench_app_idle: cannot start %s\n", MURMURIX_APP_PATH);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_app_idle: needs a desktop with a tray (tools/with-desktop)\n");
        return 1;
    }

    // Both captures allowed beforehand, so the sign-in leads straight to the main window.
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Murmurix", "Murmurix");
        settings.setValue("capturePermissions/microphoneAllowed", true);
        settings.setValue("capturePermissions/systemAudioAllowed", true);
    }

    // 1. The login screen while no server answers: it retries every 2 s, its indicator turning.
    if (answersOnPort3000()) {
        std::fprintf(stderr, "bench_app_idle: something already answers on port 3000\n");
        return 1;
    }
    QProcess app;
    if (!startApp(app))
        return 1;
    if (!waitFor([&] { return !windowsOf(app.processId()).isEmpty(); }, 60'000)) {
        std::fprintf(stderr, "bench_app_idle: the login screen never showed\n");
        stop(app);
        return 1;
    }
    settle(5000);
    const Rest loginWait = measure(app.processId(), loginWaitSeconds);
    stop(app);

    // 2. Signed in, in the tray with no window open.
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
    if (!startApp(app))
        return 1;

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
    const Rest rest = measure(app.processId(), restSeconds);

    // 3. A second launch brings the main window back; it records.
    QProcess::execute(MURMURIX_APP_PATH, {});
    if (!waitFor([&] { return !windowsOf(app.processId()).isEmpty(); }, 30'000)) {
        std::fprintf(stderr, "bench_app_idle: a second launch showed no window\n");
        stop(app);
        return 1;
    }
    settle(2000);
    clickStartRecording(app.processId());
    if (!waitFor(somethingRecords, 20'000)) {
        std::fprintf(stderr, "bench_app_idle: the main window did not start a recording\n");
        stop(app);
        return 1;
    }
    settle(3000);
    const Rest recording = measure(app.processId(), recordingSeconds);
    stop(app);

    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedChannels);
    bare.start(BARE_TRAY_PATH, {});
    bare.waitForStarted(10'000);
    settle(5000);
    const Rest reference = measure(bare.processId(), restSeconds);
    stop(bare);

    std::printf("login_wait_cpu_share: %.6f\n", loginWait.cpuShare);
    std::printf("app_idle_cpu_share: %.6f\n", rest.cpuShare);
    std::printf("app_idle_rss_mb: %.1f\n", rest.rssMb);
    std::printf("bare_qt_tray_rss_mb: %.1f\n", reference.rssMb);
    std::printf("app_idle_rss_vs_bare_qt: %.2f\n", rest.rssMb / reference.rssMb);
    std::printf("recording_window_cpu_share: %.6f\n", recording.cpuShare);
    return 0;
}
