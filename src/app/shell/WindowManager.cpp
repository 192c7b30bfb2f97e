/*
 * Owns the application's top-level QML windows, at most one per WindowType. Each is built on
 * demand from a small QML document around its type's root and kept in windows_ while it is shown.
 * Showing sets the activation policy to regular. Hiding fades a window out over fadeDuration and
 * then hides it; its visibleChanged handler saves the geometry, forgets the window and deletes it.
 * Once no window is visible, the policy becomes accessory. The onboarding state and missing
 * permissions choose between the onboarding and main windows, which trade places with a fade.
 */
#include "app/shell/WindowManager.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/UserDefaults.h"
#include "audio/PermissionManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

#include <algorithm>

namespace murmurix::shell {

namespace {

// handleReopen fronts the first visible window in this order, so the main window wins over
// onboarding, and onboarding over settings.
constexpr WindowType reopenOrder[] = {WindowType::main, WindowType::onboarding, WindowType::settings};

// The first size of every window but the main one, before a saved size or the content's minimum
// raises it.
const QSize resizableWindowSize(1024, 640);

// The main window: title, minimise and close, no maximise (its size follows its content).
constexpr Qt::WindowFlags mainWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
    | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// Wraps a root such as "ContentView {}" in a ManagedWindow; the root text goes in unchanged at %1.
QString windowDocument(const QString& root)
{
    return QStringLiteral("import QtQuick\nimport Murmurix\nManagedWindow {\n    %1\n}\n").arg(root);
}

} // namespace

// buildWindow reads the root text for every type it builds from this map.
WindowManager::Roots WindowManager::defaultRoots()
{
    return {
        {WindowType::onboarding, QStringLiteral("OnboardingView {}")},
        {WindowType::main, QStringLiteral("ContentView {}")},
        {WindowType::settings, QStringLiteral("SettingsView {}")},
    };
}

WindowManager::WindowManager(QQmlEngine& engine, AppStateManager& appState, audio::PermissionManager& permissions,
    ActivationPolicy& policy, UserDefaults& defaults, runtime::Scheduler& scheduler, Roots roots, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , appState_(appState)
    , permissions_(permissions)
    , policy_(policy)
    , defaults_(defaults)
    , scheduler_(scheduler)
    , roots_(std::move(roots))
{
    // The choice of window is posted to the scheduler, so it runs on a later turn, after
    // construction has finished. The QPointer drops the call when the manager is already gone.
    const auto postOnboardingState = [self = QPointer(this), &scheduler](bool completed) {
        scheduler.post([self, completed] {
            if (self)
                self->onboardingStateChanged(completed);
        });
    };
    connect(&appState_, &AppStateManager::hasCompletedOnboardingChanged, this, postOnboardingState);
    // The current state is posted once at start, so the first window appears without waiting for a
    // change.
    postOnboardingState(appState_.hasCompletedOnboarding());
    // Only a permission going missing does anything (see permissionsMissingChanged); regaining one
    // is handled by the onboarding state.
    permissions_.observeMissingPermission(this, [this](bool missing) { permissionsMissingChanged(missing); });

    // Windows still open save their geometry at quit; windows closed earlier saved theirs in
    // windowClosed.
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            for (const auto& [type, window] : windows_)
                if (window)
                    saveGeometry(type, *window);
        });
    }
}

WindowManager::~WindowManager()
{
    // Pending fade timers are cancelled so none fires later, and each animation is deleted before
    // the window that parents it.
    for (auto& [type, fade] : fades_) {
        scheduler_.cancel(fade.timer);
        delete fade.animation;
    }
    for (auto& [type, window] : windows_) {
        if (window) {
            // Disconnecting first keeps any signal from a window being deleted from reaching this
            // manager while windows_ is walked.
            window->disconnect(this);
            delete window;
        }
    }
}

void WindowManager::onboardingStateChanged(bool completed)
{
    // Onboarding wins unless it is finished and no permission is missing: completed=true with a
    // missing permission still goes to onboarding.
    if (!completed || permissions_.isMissingPermission())
        transitionToOnboarding();
    else
        transitionToMain();
}

void WindowManager::permissionsMissingChanged(bool missing)
{
    // Only a permission lost after onboarding reopens onboarding; before completion,
    // onboardingStateChanged already chooses it.
    if (missing && appState_.hasCompletedOnboarding())
        showWindow(WindowType::onboarding, true);
}

void WindowManager::showWindow(WindowType type, bool activate)
{
    // Regular on each show; it goes back to accessory only through setAccessoryIfNoneVisible.
    policy_.set(ActivationPolicy::Policy::regular);
    QQuickWindow* shown = window(type);
    // A window still open but fading out is restored to full opacity and kept, not rebuilt.
    if (shown)
        cancelFade(type);
    else
        shown = buildWindow(type);
    if (!shown)
        return;
    front(*shown, activate);
}

void WindowManager::showWindow(const QString& type, bool activate)
{
    // A type name that windowTypeFromRawValue does not know is ignored.
    if (const auto known = windowTypeFromRawValue(type))
        showWindow(*known, activate);
}

void WindowManager::hideWindow(WindowType type)
{
    QQuickWindow* fading = window(type);
    // A missing window, or one already fading, is left alone, so a second hide does not restart
    // the fade.
    if (!fading || fades_.count(type))
        return;
    auto* animation = new QPropertyAnimation(fading, "opacity", fading);
    animation->setDuration(int(fadeDuration.count()));
    animation->setStartValue(fading->opacity());
    animation->setEndValue(0.0);
    animation->start();
    // The scheduler's timer, not the end of the animation, finishes the fade; both last
    // fadeDuration.
    const runtime::TimerId timer = scheduler_.after(fadeDuration, [self = QPointer(this), type] {
        if (self)
            self->finishFade(type);
    });
    // Kept so that cancelFade or finishFade can find the timer and the animation by type.
    fades_[type] = Fade{fading, timer, animation};
}

void WindowManager::finishFade(WindowType type)
{
    const auto it = fades_.find(type);
    if (it == fades_.end())
        return;
    // The entry is copied and erased before the window hides, because hiding runs windowClosed,
    // which calls cancelFade on this type again.
    const Fade fade = it->second;
    fades_.erase(it);
    delete fade.animation;
    if (fade.window)
        fade.window->hide(); // reported through visibleChanged: the window is forgotten there
    // A fade that ends with no window visible hands the application back to accessory.
    setAccessoryIfNoneVisible();
}

void WindowManager::cancelFade(WindowType type)
{
    const auto it = fades_.find(type);
    if (it == fades_.end())
        return;
    const Fade fade = it->second;
    fades_.erase(it);
    // Cancelling the timer keeps a later finishFade from hiding a window that is being shown
    // again.
    scheduler_.cancel(fade.timer);
    delete fade.animation;
    if (fade.window)
        fade.window->setOpacity(1.0);
}

void WindowManager::front(QQuickWindow& window, bool activate)
{
    // A minimised window counts as shown; fronting it brings it back.
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    // Without activate, the window is shown and raised but not asked for focus.
    if (activate)
        window.requestActivate();
}

void WindowManager::bringToFront(WindowType type)
{
    if (QQuickWindow* fronted = window(type))
        front(*fronted, true);
}

void WindowManager::showMainOrOnboarding()
{
    if (appState_.hasCompletedOnboarding() && !permissions_.isMissingPermission())
        showWindow(WindowType::main, true);
    else
        showWindow(WindowType::onboarding, true);
}

void WindowManager::handleReopen()
{
    // With nothing visible, a reopen shows main or onboarding; otherwise it only fronts the first
    // visible window in reopenOrder.
    if (!hasVisibleWindows()) {
        showMainOrOnboarding();
        return;
    }
    for (const WindowType type : reopenOrder) {
        if (QQuickWindow* candidate = window(type); candidate && candidate->isVisible()) {
            bringToFront(type);
            return;
        }
    }
}

void WindowManager::setMainWindowCloseDisabled(bool disabled)
{
    QQuickWindow* main = window(WindowType::main);
    // With no main window nothing is stored, and a main window built later starts from
    // mainWindowFlags with its close button.
    if (!main)
        return;
    // The property is set on the QML window and the flags drop the close button: disabled=true
    // leaves the title, system menu and minimise.
    main->setProperty("closeDisabled", disabled);
    main->setFlags(disabled ? mainWindowFlags & ~Qt::WindowCloseButtonHint : mainWindowFlags);
}

void WindowManager::transitionToMain()
{
    hideWindow(WindowType::onboarding);
    // Main shows after fadeDuration, as onboarding's fade ends. When onboarding was not open,
    // hideWindow does nothing and main still waits that long.
    scheduler_.after(fadeDuration, [self = QPointer(this)] {
        if (self)
            self->showWindow(WindowType::main, true);
    });
}

void WindowManager::transitionToOnboarding()
{
    QQuickWindow* main = window(WindowType::main);
    // An absent or hidden main window needs no fade, so onboarding shows at once.
    if (!main || !main->isVisible()) {
        showWindow(WindowType::onboarding, true);
        return;
    }
    hideWindow(WindowType::main);
    scheduler_.after(fadeDuration, [self = QPointer(this)] {
        if (self)
            self->showWindow(WindowType::onboarding, true);
    });
}

bool WindowManager::hasVisibleWindows() const
{
    return !visibleWindows().isEmpty();
}

QList<QQuickWindow*> WindowManager::visibleWindows() const
{
    QList<QQuickWindow*> visible;
    for (const auto& [type, window] : windows_)
        if (window && window->isVisible())
            visible.append(window);
    return visible;
}

std::optional<WindowType> WindowManager::windowType(const QWindow* window) const
{
    for (const auto& [type, kept] : windows_)
        if (kept && kept == window)
            return type;
    return std::nullopt;
}

QQuickWindow* WindowManager::window(WindowType type) const
{
    const auto it = windows_.find(type);
    // Null for a type never built or already closed; the QPointer also gives null once the window
    // is deleted.
    return it == windows_.end() ? nullptr : it->second.data();
}

QQuickWindow* WindowManager::buildWindow(WindowType type)
{
    QQmlComponent component(&engine_);
    // The URL gives the in-memory document a base for its messages and relative paths.
    component.setData(windowDocument(roots_.at(type)).toUtf8(), QUrl(QStringLiteral("qrc:/murmurix/windows/%1.qml").arg(rawValue(type))));
    QObject* created = component.create();
    auto* built = qobject_cast<QQuickWindow*>(created);
    // A document that fails, or that makes something other than a window, is logged, its object
    // deleted and null returned; showWindow then shows nothing.
    if (!built) {
        qWarning("Window %s could not be built: %s", qPrintable(rawValue(type)), qPrintable(component.errorString()));
        delete created;
        return nullptr;
    }
    const QList<QQuickItem*> children = built->contentItem()->childItems();
    // Content-driven sizing follows the first child of the content item; with none, no such sizing
    // is connected.
    QQuickItem* root = children.isEmpty() ? nullptr : children.first();

    if (type == WindowType::main) {
        built->setFlags(mainWindowFlags);
        if (root) {
            const auto fitContent = [built, root] {
                // Main takes exactly its root's implicit size, rounded up, as minimum, maximum and
                // size alike: 480.3 x 320 becomes 481 x 320.
                const QSize size(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
                built->setMinimumSize(size);
                built->setMaximumSize(size);
                built->resize(size);
                root->setSize(size);
            };
            fitContent();
            connect(root, &QQuickItem::implicitWidthChanged, built, fitContent);
            connect(root, &QQuickItem::implicitHeightChanged, built, fitContent);
        }
    } else {
        built->setProperty("movableByBackground", type == WindowType::onboarding);
        built->resize(resizableWindowSize);
        if (root) {
            // Never smaller than the content wants, so nothing is ever cut.
            const auto fitMinimum = [built, root] {
                const QSize minimum(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
                built->setMinimumSize(minimum);
                // expandedTo grows each side only as far as needed: 1024 x 640 with a minimum of
                // 1100 x 600 becomes 1100 x 640.
                built->resize(built->size().expandedTo(minimum));
            };
            fitMinimum();
            connect(root, &QQuickItem::implicitWidthChanged, built, fitMinimum);
            connect(root, &QQuickItem::implicitHeightChanged, built, fitMinimum);
            // The root follows the window's size, so a resize by the user reaches the content.
            const auto fill = [built, root] { root->setSize(built->size()); };
            fill();
            connect(built, &QWindow::widthChanged, root, fill);
            connect(built, &QWindow::heightChanged, root, fill);
        }
    }
    // Placed after sizing, since place() reads the window's size and minimum size.
    place(type, *built);

    connect(built, &QWindow::visibleChanged, this, [this, built](bool visible) {
        if (!visible)
            windowClosed(built);
    });
    // The window is kept only once it is fully set up, so a failed build leaves windows_
    // unchanged.
    windows_[type] = built;
    return built;
}

void WindowManager::windowClosed(QQuickWindow* closed)
{
    // A window this manager no longer keeps is ignored, so a second hide of it does nothing.
    const auto type = windowType(closed);
    if (!type)
        return;
    // The geometry is saved before the window is forgotten, so the next build of this type
    // restores it through place().
    saveGeometry(*type, *closed);
    windows_.erase(*type);
    // A fade still pending for this type is cancelled, since its window is going away.
    cancelFade(*type);
    closed->disconnect(this);
    // deleteLater, not delete, because this runs inside the window's own visibleChanged signal.
    closed->deleteLater();
    // The close is reported while the window still counts as shown elsewhere: look on the next turn.
    scheduler_.post([self = QPointer(this)] {
        if (self)
            self->setAccessoryIfNoneVisible();
    });
}

void WindowManager::saveGeometry(WindowType type, const QQuickWindow& window)
{
    // Stored under the type's autosave key as a rectangle that place() reads back.
    defaults_.setValue(autosaveName(type), window.geometry());
}

void WindowManager::place(WindowType type, QQuickWindow& window)
{
    // An absent value converts to an invalid rectangle, so the first build of a type falls through
    // to centring.
    const QRect saved = defaults_.value(autosaveName(type)).toRect();
    QRect frame(QPoint(), window.size());
    if (saved.isValid()) {
        // The main window's size follows its content; a size saved before the content grew is
        // raised to its minimum.
        if (type != WindowType::main)
            frame.setSize(saved.size().expandedTo(window.minimumSize()));
        // For the main window only the top-left is taken, since its size stays the content's.
        frame.moveTopLeft(saved.topLeft());
    }
    // Screens come and go and change their scale: a place that no longer lies on one of them
    // gives way to the middle of the primary screen.
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The whole frame must fit inside a single screen, so a window straddling two screens is
    // centred as well.
    const bool onAScreen = std::any_of(screens.begin(), screens.end(),
        [&frame](const QScreen* screen) { return screen->geometry().contains(frame); });
    if (!saved.isValid() || !onAScreen) {
        // With no primary screen the frame stays where it is.
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            frame.moveCenter(primary->availableGeometry().center());
    }
    window.setGeometry(frame);
}

void WindowManager::setAccessoryIfNoneVisible()
{
    if (!hasVisibleWindows())
        policy_.set(ActivationPolicy::Policy::accessory);
}

} // namespace murmurix::shell
