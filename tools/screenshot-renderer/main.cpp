// Renders every registered shot in the light and the dark appearance to DIR.
#include "app/shell/AppStateManager.h"
#include "app/shell/QmlEngineSetup.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/ui/Theme.h"
#include "screenshot-renderer/ContrastCheck.h"
#include "screenshot-renderer/Shot.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

// Links the statically built Murmurix QML module, so the import in each shot's QML resolves.
Q_IMPORT_QML_PLUGIN(MurmurixPlugin)

namespace {

using namespace murmurix;

// Every warning, critical or fatal message counts; any at all makes main exit with 1 even when
// each picture was written.
int warnings = 0;
bool checkContrast = false;

void countWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++warnings;
}

// Runs a nested event loop for ms of real time, so frames, animations and queued signals proceed
// meanwhile.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Two grabs of different sizes never count as the same; a differing pixel counts only when no
// moving rectangle holds it.
bool sameBut(const QImage& a, const QImage& b, const QList<QRect>& moving)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)
                && std::none_of(moving.begin(), moving.end(), [&](const QRect& r) { return r.contains(x, y); }))
                return false;
    return true;
}

// Entry animations (a toast sliding in, a fade) advance a step a frame, and a busy machine
// draws fewer frames: keep asking for frames until the drawing has stayed the same, but for the
// spinners, for a few of them, so that no picture is taken half-way through an animation.
void settle(QQuickWindow& window)
{
    // Spinner areas are read anew each round, since spinners can appear or vanish as the content
    // settles. The loop stops after three unchanged rounds in a row or about 10 s; a change at any
    // round resets the count, so at 100 ms a round it takes at least 300 ms after the first 800.
    wait(800);
    QImage before = window.grabWindow();
    for (int waited = 0, unchanged = 0; unchanged < 3 && waited < 10000; waited += 100) {
        window.requestUpdate();
        wait(100);
        QImage now = window.grabWindow();
        unchanged = sameBut(before, now, screenshots::spinnerAreas(window)) ? unchanged + 1 : 0;
        before = std::move(now);
    }
}

bool render(const screenshots::Shot& shot, const QString& theme, const QDir& out)
{
    // Each render builds its own defaults in a temporary directory, shell, scheduler and engine,
    // so no state passes from one shot or theme to the next.
    QTemporaryDir home;
    shell::UserDefaults defaults(std::make_unique<QSettings>(home.filePath("defaults.conf"), QSettings::IniFormat));
    shell::AppStateManager appState(defaults);
    runtime::VirtualScheduler scheduler;
    shell::Shell shellObjects(defaults, appState, scheduler);
    QQmlEngine engine;
    shell::setUpQmlEngine(engine);
    shellObjects.attach(engine);
    screenshots::ShotContext context{engine, shellObjects, scheduler};
    if (shot.prepare)
        shot.prepare(context);

    QQmlComponent component(&engine);
    // The content is wrapped in a ManagedWindow; the qrc URL gives error messages the shot's name.
    component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Layouts\nimport Murmurix\nManagedWindow {\n%1\n}\n")
                          .arg(shot.qml)
                          .toUtf8(),
        QUrl(QStringLiteral("qrc:/screenshots/%1-%2.qml").arg(shot.window, shot.state)));
    // Null when the QML fails to compile or the created object is no QQuickWindow; the error
    // string is then printed.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s-%s: %s\n", qPrintable(shot.window), qPrintable(shot.state), qPrintable(component.errorString()));
        return false;
    }
    const QList<QQuickItem*> children = window->contentItem()->childItems();
    // The first child of the content item is followed only when the shot gives no size.
    QQuickItem* root = shot.size.isEmpty() && !children.isEmpty() ? children.first() : nullptr;
    const auto contentSize = [root] { return QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())); };
    if (root) {
        // As the real window does, follow the content as it settles: text wraps only once it
        // has a width, and the height follows.
        const auto fit = [&window, root, contentSize] {
            window->resize(contentSize());
            root->setSize(contentSize());
        };
        fit();
        QObject::connect(root, &QQuickItem::implicitWidthChanged, window.get(), fit);
        QObject::connect(root, &QQuickItem::implicitHeightChanged, window.get(), fit);
    } else {
        window->resize(shot.size);
    }
    window->show();
    if (shot.shown)
        shot.shown(*window, context);
    settle(*window);
    // A window that still disagrees with its content after settling fails the shot rather than
    // saving a cut or padded picture.
    if (root && window->size() != contentSize()) {
        std::fprintf(stderr, "%s-%s: drawn at %dx%d where its content takes %dx%d\n", qPrintable(shot.window),
            qPrintable(shot.state), window->width(), window->height(), contentSize().width(), contentSize().height());
        return false;
    }
    const QString file = out.filePath(QStringLiteral("%1-%2-%3.png").arg(shot.window, shot.state, theme));
    if (!window->grabWindow().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    // The contrast check runs only with the flag, and names the picture by its file path.
    return !checkContrast || screenshots::reportContrast(*window, file);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(countWarnings);
    QApplication application(argc, argv);
    // --check-contrast also measures each picture's texts and icons against their ground.
    checkContrast = argc == 3 && std::strcmp(argv[1], "--check-contrast") == 0;
    // Two arguments without the flag, three with it; anything else prints the usage and exits with
    // 2.
    if (argc != 2 + int(checkContrast)) {
        std::fprintf(stderr, "usage: murmurix-screenshots [--check-contrast] DIR\n");
        return 2;
    }
    const char* const dir = argv[argc - 1];
    const QDir out(QString::fromLocal8Bit(dir));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", dir);
        return 1;
    }
    // Fixed fonts, so that two runs give the same pictures.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);

    bool ok = true;
    // The appearance is forced before each pass, so every shot is rendered once in each theme.
    for (const auto& [appearance, theme] : {std::pair{ui::Appearance::light, QStringLiteral("light")}, std::pair{ui::Appearance::dark, QStringLiteral("dark")}}) {
        ui::Theme::shared().forceAppearance(appearance);
        for (const screenshots::Shot& shot : screenshots::allShots())
            ok = render(shot, theme, out) && ok;
    }
    if (warnings) {
        std::fprintf(stderr, "%d warnings while rendering\n", warnings);
        return 1;
    }
    return ok ? 0 : 1;
}
