/*
 * Exercises the login screen's QML view against a LoginViewModel fed by a scripted QR sign-in fake
 * and the real QR renderer, plus an onboarding view model on the same shell. SetUp builds both
 * models and exposes them to QML as context properties before showing the view. It then gives the
 * login model to the window as a child, while the fixture owns the onboarding model. Tests answer
 * the fake's queued code, check and exchange requests, advance the shell's scheduler, and inspect
 * items by object name, including pixel checks on grabbed and rendered images.
 */
#include "ScreenHarness.h"

#include "../views/FakeQrSignIn.h"
#include "app/shell/UserDefaults.h"
#include "app/ui/Images.h"
#include "app/ui/Theme.h"
#include "app/views/LoginViewModel.h"
#include "app/views/OnboardingViewModel.h"
#include "platform/qr/QrEncodeRenderer.h"
#include "support/QrDecode.h"

#include <QJSValue>
#include <QQmlContext>
#include <QSignalSpy>

namespace murmurix {
namespace {

using test::FakeQrSignIn;

/// The login screen with a view model on a scripted sign-in and the real QR renderer.
class LoginViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The same device name is echoed back by answerCode in each code the fake returns.
        model = new app::LoginViewModel(signIn, std::make_unique<qr::QrEncodeRenderer>(), screen.shell.scheduler,
                                        "Studio-PC");
        onboarding = std::make_unique<app::OnboardingViewModel>(screen.shell.defaults, *screen.manager,
                                                                screen.shell.appState);
        // Both context properties must exist before show(), because the QML text binds to them as
        // the view is created.
        screen.shell.engine.rootContext()->setContextProperty("testLoginModel", model);
        screen.shell.engine.rootContext()->setContextProperty("testOnboarding", onboarding.get());
        screen.show("LoginView { anchors.centerIn: parent; viewModel: testLoginModel; onboarding: testOnboarding }",
                    {1024, 640});
        // With the window as parent, the raw model pointer is deleted along with the window when
        // the harness is destroyed.
        model->setParent(screen.window.get());
    }
    // The theme is shared, so the appearance forced by the decode test is cleared here to keep it
    // from reaching later tests.
    void TearDown() override { ui::Theme::shared().forceAppearance(std::nullopt); }

    void answerCode(const std::string& id)
    {
        // now is the scheduler's wall clock as fractional seconds since the epoch. The now + 60
        // passed with the code is therefore measured against scheduler time, not real time.
        const double now = std::chrono::duration<double>(screen.shell.scheduler.wallNow().time_since_epoch()).count();
        FakeQrSignIn::answer(signIn->codeRequests, server::ApiAuthQrCode{id, "Studio-PC", now + 60, true, std::nullopt});
    }
    QString title() const { return screen.item("loginTitle")->property("text").toString(); }

    test::ScreenHarness screen;
    std::shared_ptr<FakeQrSignIn> signIn = std::make_shared<FakeQrSignIn>();
    app::LoginViewModel* model = nullptr;
    std::unique_ptr<app::OnboardingViewModel> onboarding;
};

TEST_F(LoginViewTest, PlaceholderWithSpinnerUntilTheFirstCodeThenTheCode)
{
    EXPECT_TRUE(screen.shown("qrPlaceholder"));
    EXPECT_FALSE(screen.shown("qrCode"));
    // Before any code arrives, the title asks for an internet connection and only the placeholder
    // is shown.
    EXPECT_EQ(title(), "To log in, you need to be connected to the internet");

    answerCode("0f8fad5b-d9cb-469f-a165-70867728950e");
    QTRY_VERIFY(screen.shown("qrCode") && !screen.shown("qrPlaceholder"));
    EXPECT_EQ(title(), "Log in to Murmurix by QR");
    QQuickItem* area = screen.item("qrArea");
    // Once shown, the code area is a fixed 200 by 200.
    EXPECT_EQ(area->width(), 200);
    EXPECT_EQ(area->height(), 200);
}

TEST_F(LoginViewTest, TheWaitingSpinnerStepsAFewTimesASecondAndOnlyWhileItCanBeSeen)
{
    QQuickItem* spinner = screen.item("qrSpinner");
    ASSERT_TRUE(spinner);
    QSignalSpy steps(spinner, SIGNAL(stepChanged()));
    // Counts stepChanged signals during one second of scheduler time. Clearing first makes each
    // call count only its own second.
    const auto stepsInASecond = [&] {
        steps.clear();
        screen.shell.scheduler.advance(std::chrono::seconds(1));
        return steps.count();
    };

    const int shown = stepsInASecond();
    EXPECT_GE(shown, 4) << "it turns";
    EXPECT_LE(shown, 10) << "every step repaints the window";

    screen.window->showMinimized();
    // QTRY waits for the minimised state to reach QML and switch the spinner's turning property
    // off.
    QTRY_VERIFY(!spinner->property("turning").toBool());
    EXPECT_EQ(stepsInASecond(), 0) << "minimised";
    screen.window->showNormal();
    QTRY_VERIFY(spinner->property("turning").toBool());
    EXPECT_GT(stepsInASecond(), 0);
    screen.window->hide();
    EXPECT_EQ(stepsInASecond(), 0) << "hidden";
    screen.window->show();
    answerCode("c1");
    QTRY_VERIFY(!screen.shown("qrPlaceholder"));
    // Once a code replaces the placeholder, the spinner stops even though the window is visible
    // again.
    EXPECT_EQ(stepsInASecond(), 0) << "the code is shown";
}

TEST_F(LoginViewTest, TheShownCodeDecodesToTheCodeIdInBothAppearances)
{
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    answerCode(id);
    QQuickItem* area = screen.item("qrArea");
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        SCOPED_TRACE(appearance == ui::Appearance::dark ? "dark" : "light");
        ui::Theme::shared().forceAppearance(appearance);
        // Waits for the code to reach full opacity after each appearance switch, so the grab is
        // not taken mid-fade.
        QTRY_COMPARE(screen.item("qrCode")->opacity(), 1.0);
        // What the window shows around the code, as a phone's camera sees it.
        const QRect around = area->mapRectToScene(area->boundingRect()).toAlignedRect().adjusted(-30, -30, 30, 30);
        // The grabbed region, with 30 pixels of margin on every side of the code area, must decode
        // to the exact id in both light and dark appearances.
        EXPECT_EQ(test::decodeQr(screen.window->grabWindow().copy(around)), id);
    }
}

TEST_F(LoginViewTest, TheCardsShareOneTextSizeAtWhichNoLineIsCut)
{
    // The cards are made by a repeater: their texts are found through the item tree.
    QList<QQuickItem*> texts;
    // A depth-first walk over childItems, collecting every title and subtitle text; six are
    // expected in all.
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == "loginCardTitle" || item->objectName() == "loginCardSubtitle")
            texts.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(screen.window->contentItem());
    ASSERT_EQ(texts.size(), 6);
    QSet<int> sizes;
    for (QQuickItem* text : texts) {
        SCOPED_TRACE(text->property("text").toString().toStdString());
        // fontInfo gives the size actually used for drawing, read as a QJSValue for its pixelSize.
        sizes.insert(text->property("fontInfo").value<QJSValue>().property("pixelSize").toInt());
        EXPECT_FALSE(text->property("truncated").toBool());
    }
    EXPECT_EQ(sizes.size(), 1) << "one size in every card";
}

TEST_F(LoginViewTest, TheSpinnersGroundCoversNoPartOfThePlaceholder)
{
    QQuickItem* placeholder = screen.item("qrPlaceholder");
    QQuickItem* ground = screen.item("qrSpinnerGround");
    ASSERT_TRUE(placeholder && ground);
    // The spinner ground's rect, in placeholder coordinates, is laid over a fresh render of the
    // qrCode image at the placeholder's size. Any pixel with non-zero alpha inside that rect
    // counts as covered.
    const QRect square = ground->mapRectToItem(placeholder, ground->boundingRect()).toAlignedRect();
    const QImage picture = ui::Images::render("qrCode", placeholder->size().toSize(), Qt::black);
    int covered = 0;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            covered += qAlpha(picture.pixel(x, y)) > 0;
    EXPECT_EQ(covered, 0) << "pixels of the placeholder under the spinner's square";
}

TEST_F(LoginViewTest, SignInMovesToThePermissionStepWhileACaptureIsMissing)
{
    answerCode("c1");
    // Scheduler time passes after the code is shown; then the fake approves the check and
    // completes the exchange with a default provision.
    screen.shell.scheduler.advance(std::chrono::seconds(2));
    FakeQrSignIn::answer(signIn->checks, true);
    FakeQrSignIn::answer(signIn->exchanges, server::AuthProvision{});
    EXPECT_TRUE(model->isLoggedIn());
    // ScreenHarness sets the system-audio preflight to 2, which leaves a capture missing. Sign-in
    // therefore lands on the permission step with onboarding still incomplete.
    EXPECT_EQ(screen.shell.defaults.value(shell::UserDefaults::landingStep).toString(), "permission");
    EXPECT_FALSE(screen.shell.appState.hasCompletedOnboarding());
}

} // namespace
} // namespace murmurix
