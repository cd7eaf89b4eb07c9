// The main window with a fake platform and device: start-up, the window, input, error reports.
#include "Unit1.h"
#include "fakes/FakeMediaDevice.h"
#include "fakes/FakePlatform.h"
#include "platform/Application.h"
#include "platform/QtPlatform.h"
#include "support/TestMedia.h"
#include "version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

namespace {

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application::setTitle(LUMILOOP_TITLE);
        Application::setErrorSink([this](const std::string& text) { reports.push_back(text); });
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        platform.screen = {screen.width(), screen.height()};
        platform.exePath = folder.path() + "/lumiloop";
    }
    void TearDown() override { Application::setErrorSink(nullptr); }

    std::unique_ptr<TForm1> create()
    {
        auto device = std::make_unique<FakeMediaDevice>();
        device->script[folder.path() + "/clip.avi"] = {{0, 60000}};
        fake = device.get();
        return std::make_unique<TForm1>(platform, std::move(device));
    }

    TempDir folder;
    FakePlatform platform;
    FakeMediaDevice* fake = nullptr;
    std::vector<std::string> reports;
};

TEST_F(FormTest, EmptyFolderSaysSoAndEndsWithoutShowingTheWindow)
{
    writeFile(folder.path() + "/movie.mp4", "");
    auto form = create();

    const std::string text = "no videos found in:\n\r" + folder.path() + "/";
    const std::vector<std::string> expected = {
        "cursor " + std::to_string(platform.screen.width) + "," + std::to_string(platform.screen.height),
        "box Lumiloop - lumiloop.org|" + text, "exit 0"};
    EXPECT_EQ(platform.calls, expected);
    // The line break is LF then CR, in that order.
    const std::string box = platform.calls[1];
    const auto breakAt = box.find("in:") + 3;
    EXPECT_EQ(box[breakAt], '\x0A');
    EXPECT_EQ(box[breakAt + 1], '\x0D');
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fake->log.empty());
}

TEST_F(FormTest, StartUpFindsTheShowBesideTheExecutableAndParksThePointer)
{
    writeFile(folder.path() + "/clip.avi", "");
    auto form = create();

    EXPECT_EQ(form->AppFolder, folder.path() + "/");
    EXPECT_EQ(form->VideoList, std::vector<std::string>{folder.path() + "/clip.avi"});
    EXPECT_EQ(form->VideoIndex, 0);
    EXPECT_FALSE(platform.exitCode.has_value());
    // Parked before the window shows; not hidden yet.
    ASSERT_EQ(platform.calls.size(), 1u);
    EXPECT_EQ(platform.calls[0],
              "cursor " + std::to_string(platform.screen.width) + "," + std::to_string(platform.screen.height));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->tmr1->isActive());
    EXPECT_EQ(fake->display, form->pnl1);
}

TEST_F(FormTest, ShownWindowIsABorderlessTopmostBlackPlayerOverThePrimaryScreen)
{
    writeFile(folder.path() + "/clip.avi", "");
    auto form = create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->geometry() == screen; }, 2000)) << form->geometry().width();
    EXPECT_EQ(form->pnl1->geometry(), form->rect());
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form->pnl1->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(VideoRect.Left, 0);
    EXPECT_EQ(VideoRect.Top, 0);
    EXPECT_EQ(VideoRect.Right, screen.width());
    EXPECT_EQ(VideoRect.Bottom, screen.height());
    EXPECT_TRUE(form->tmr1->isActive());
    EXPECT_FALSE(platform.cursorVisible);
    ASSERT_FALSE(fake->log.empty());
    EXPECT_EQ(fake->log[0], "open " + folder.path() + "/clip.avi");
    EXPECT_TRUE(reports.empty());
}

TEST_F(FormTest, FollowsThePrimaryScreenWhenItChangesOrGoesAndComesBack)
{
    writeFile(folder.path() + "/clip.avi", "");
    auto form = create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(platform.screenChanged) << "the window does not listen for screen changes";
    const ScreenSize original = platform.screen;

    // Another mode; then the screen gone (no size), which leaves the show as it is; then back.
    for (const ScreenSize size : {ScreenSize{800, 600}, ScreenSize{0, 0}, original}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        fake->log.clear();
        platform.changeScreen(size);
        const ScreenSize expected = size.width > 0 ? size : ScreenSize{800, 600};
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(expected.width, expected.height); }, 2000))
            << form->width() << "x" << form->height();
        EXPECT_EQ(VideoRect.Right, expected.width);
        EXPECT_EQ(VideoRect.Bottom, expected.height);
        const std::vector<std::string> placed = {"rect 0,0," + std::to_string(expected.width) + "," +
                                                 std::to_string(expected.height)};
        EXPECT_EQ(fake->log, size.width > 0 ? placed : std::vector<std::string>{});
        EXPECT_FALSE(platform.cursorVisible);
        EXPECT_TRUE(form->tmr1->isActive());
    }
    EXPECT_TRUE(reports.empty());
}

// Each row: an input on the picture and whether it ends the program.
struct InputCase {
    const char* name;
    std::function<void(QWidget*)> act;
    bool closes;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormInputTest : public FormTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(FormInputTest, OnlyADoubleClickOnThePictureCloses)
{
    writeFile(folder.path() + "/clip.avi", "");
    auto form = create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    GetParam().act(form->pnl1);
    QTest::qWait(50);
    EXPECT_EQ(!form->isVisible(), GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormInputTest,
    ::testing::Values(
        InputCase{"DoubleClick", [](QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton); }, true},
        InputCase{"DoubleClickInACorner",
                  [](QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(w->width() - 1, 0)); }, true},
        InputCase{"SingleClick", [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }, false},
        InputCase{"RightDoubleClick", [](QWidget* w) { QTest::mouseDClick(w, Qt::RightButton); }, false},
        InputCase{"Escape", [](QWidget* w) { QTest::keyClick(w->window(), Qt::Key_Escape); }, false},
        InputCase{"Q", [](QWidget* w) { QTest::keyClick(w->window(), Qt::Key_Q); }, false},
        InputCase{"Return", [](QWidget* w) { QTest::keyClick(w->window(), Qt::Key_Return); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtPlatformTest, PointerPastTheCornerLandsOnTheLastPixel)
{
    QtPlatform platform;
    const ScreenSize size = platform.primaryScreenSize();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(size.width, screen.width());
    EXPECT_EQ(size.height, screen.height());

    platform.setCursorPos(size.width, size.height);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == screen.bottomRight(); }, 2000))
        << QCursor::pos().x() << "," << QCursor::pos().y();
}

// Checked against the path the build put this test program at, not against another read of
// the same kernel link.
TEST(QtPlatformTest, ModuleFileNameIsTheRunningExecutable)
{
    QtPlatform platform;
    EXPECT_EQ(platform.moduleFileName(), std::filesystem::canonical(LUMILOOP_TEST_EXECUTABLE).string());
}

// The default error report: shown after the failing handler returned, so timers keep
// running behind it; later failures join the box that is up instead of stacking boxes.
TEST(ErrorReportTest, OneBoxCollectsFailuresWhileTheLoopRuns)
{
    Application::setTitle(LUMILOOP_TITLE);
    Application::setErrorSink(nullptr);
    QWidget window;
    window.show();
    Application::setMainWindow(&window);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    const auto fail = [](const char* text) { Application::guarded([text] { throw std::runtime_error(text); }); };
    const auto visibleBoxes = [] {
        std::vector<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
        return boxes;
    };

    // Each step waits for what the one before caused, seen from a watcher that runs in the
    // box's own loop while the box is up.
    enum Step { FirstFailure, FirstBoxUp, BoxTookTheSecond, Done } step = FirstFailure;
    int ticksAtBoxUp = 0;
    QString text;
    std::size_t boxesUp = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        const auto boxes = visibleBoxes();
        if (step == FirstFailure && !boxes.empty()) {
            step = FirstBoxUp;
            ticksAtBoxUp = ticks;
            fail("unrecognized file format: /show/b.wmv");
            fail("loading failed: /show/a.avi");
        } else if (step == FirstBoxUp && boxes.size() == 1 && boxes[0]->text().contains(QStringLiteral("b.wmv")) &&
                   ticks - ticksAtBoxUp > 3) {
            // The ticker kept firing while the box was up.
            step = BoxTookTheSecond;
            text = boxes[0]->text();
            boxesUp = visibleBoxes().size();
            EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Lumiloop - lumiloop.org"));
            EXPECT_EQ(boxes[0]->parentWidget(), &window);
            boxes[0]->accept();
            step = Done;
        }
    });
    watcher.start(20);
    QTimer::singleShot(0, [&] { fail("loading failed: /show/a.avi"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return step == Done; }, 20'000)) << "stopped at step " << step;
    EXPECT_EQ(boxesUp, 1u);
    EXPECT_EQ(text, QStringLiteral("loading failed: /show/a.avi\nunrecognized file format: /show/b.wmv"));

    // A failure already reported does not bring the box back on the next round of the show;
    // a new one does, and the box holds the new one alone.
    watcher.disconnect();
    QString nextText;
    std::size_t nextBoxes = 0;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        const auto boxes = visibleBoxes();
        if (boxes.empty() || !nextText.isEmpty()) return;
        nextBoxes = boxes.size();
        nextText = boxes[0]->text();
        for (QMessageBox* box : boxes) box->accept();
    });
    QTimer::singleShot(0, [&] {
        fail("unrecognized file format: /show/b.wmv");
        fail("loading failed: /show/c.mpg");
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nextText.isEmpty(); }, 20'000)) << "no box for the new failure";
    EXPECT_EQ(nextBoxes, 1u);
    EXPECT_EQ(nextText, QStringLiteral("loading failed: /show/c.mpg"));
}

// Fifty failures with long names on a 720-pixel screen: the box lists the latest that fit,
// counts the others, wraps the long names, and stays whole on the screen with its button.
TEST(ErrorReportTest, ManyFailuresWithLongNamesKeepTheBoxOnTheScreen)
{
    Application::setTitle(LUMILOOP_TITLE);
    Application::setErrorSink(nullptr);
    QWidget window;
    window.show();
    Application::setMainWindow(&window);

    const QString longName = QString(250, QLatin1Char('n'));
    const auto failure = [&](int i) {
        return QStringLiteral("unrecognized file format: /media/usb/show/%1-%2.avi").arg(i).arg(longName);
    };
    constexpr int kFailures = 50;
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < kFailures; ++i)
            Application::guarded([&] { throw std::runtime_error(failure(i).toStdString()); });
    });

    // The box's modal loop runs below this test's wait, so it is looked at from a timer.
    QRect screen, frame, okButton;
    QString text;
    bool checked = false;
    const auto visible = [](QMessageBox* box) {
        return box->text().remove(QChar(0x200B));  // the invisible break points
    };
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            // Closed anyway after a while, so a failing test cannot hang in the box's loop.
            const bool late = Clock::now() - started > std::chrono::seconds(10);
            if (!late && !visible(box).contains(QStringLiteral("/%1-").arg(kFailures - 1))) continue;
            poll.stop();
            QTimer::singleShot(200, box, [&, box] {  // let the window system settle its place
                screen = box->screen()->availableGeometry();
                frame = box->frameGeometry();
                if (const QAbstractButton* ok = box->button(QMessageBox::Ok))
                    okButton = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
                text = visible(box);
                box->accept();
                checked = true;
            });
        }
    });
    poll.start(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, 20000)) << "no box came up";

    EXPECT_TRUE(screen.contains(frame)) << "box from y " << frame.y() << ", " << frame.height() << " high";
    EXPECT_TRUE(screen.contains(okButton)) << "OK button at y " << okButton.y();
    EXPECT_TRUE(text.endsWith(failure(kFailures - 1))) << text.right(300).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("earlier errors not listed")));
    EXPECT_FALSE(text.contains(failure(0)));
}

}  // namespace
