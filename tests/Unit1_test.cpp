// SPDX-License-Identifier: GPL-2.0-or-later
// The main window with a fake platform and device: start-up, the window, input.
#include "Unit1.h"
#include "fakes/FakeMediaDevice.h"
#include "fakes/FakePlatform.h"
#include "fakes/RecordingSink.h"
#include "support/TestMedia.h"
#include "version.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTimer>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

namespace {

// The form is a local of the test body, so it is destroyed before these members, which it reaches
// by reference and pointer. The sink stands before the alias and the guard because both bind to it
// when the fixture is built.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake reports the size of the real Qt screen, so a test can compare the form's
        // geometry with either one and get the same answer.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        platform.screen = {screen.width(), screen.height()};
        // The executable path lies in the temporary folder, which makes that folder the one
        // searched for videos.
        platform.exePath = folder.path() + "/lumiloop";
    }

    // Test files have to be written before this call, because the form looks for its videos while
    // it is being constructed, not when it is shown.
    std::unique_ptr<TForm1> create()
    {
        auto device = std::make_unique<FakeMediaDevice>();
        device->script[folder.path() + "/clip.avi"] = {{0, 60000}};
        // The raw pointer is taken before the move hands the device over. It does not own the
        // device, so it may be used only while the form is alive.
        fake = device.get();
        return std::make_unique<TForm1>(platform, std::move(device), LUMILOOP_TITLE, options());
    }

    TempDir folder;
    FakePlatform platform;
    FakeMediaDevice* fake = nullptr;
    // What the form reports, and the guard its handlers run in, as the window and the ticker call them.
    RecordingSink sink;
    // A reference, not a copy, so a report that arrives later is seen here too.
    std::vector<std::string>& reports = sink.texts;
    HandlerGuard guard{sink};
    // Read when create() builds the options; a change after that does not reach the form.
    bool unattended = false;
    // Naming the recording sink here sends failures to the test instead of to the form's own box
    // or banner.
    TForm1::Options options() { return {.unattended = unattended, .failures = &sink}; }
};

TEST_F(FormTest, EmptyFolderSaysSoAndEndsWithoutShowingTheWindow)
{
    // A file is present, yet the form still reports no videos: mp4 is not among the types it
    // lists.
    writeFile(folder.path() + "/movie.mp4", "");
    auto form = create();

    const std::string text = "no videos found in:\n\r" + folder.path() + "/";
    // Comparing the whole list fixes the order (pointer parked, box, exit with code 0) and also
    // fails on an extra platform call.
    const std::vector<std::string> expected = {
        "cursor " + std::to_string(platform.screen.width) + "," + std::to_string(platform.screen.height),
        "box Lumiloop - lumiloop.org|" + text, "exit 0"};
    EXPECT_EQ(platform.calls, expected);
    // The line break is LF then CR, in that order.
    const std::string box = platform.calls[1];
    // Adding 3 steps over the characters of "in:" to the first character of the line break.
    const auto breakAt = box.find("in:") + 3;
    EXPECT_EQ(box[breakAt], '\x0A');
    EXPECT_EQ(box[breakAt + 1], '\x0D');
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fake->log.empty());
}

// The window's own report: under the service a clip that fails shows in the banner over the
// picture, never in a box; started by hand, in the box.
TEST_F(FormTest, OwnReportIsABannerUnderTheServiceAndABoxByHand)
{
    // Both modes run over the same two files: a.avi, which the fake refuses, and b.avi, which it
    // can play.
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service ? "service" : "by hand");
        writeFile(folder.path() + "/a.avi", "x");
        writeFile(folder.path() + "/b.avi", "");
        auto device = std::make_unique<FakeMediaDevice>();
        device->failing = {folder.path() + "/a.avi"};
        device->script[folder.path() + "/b.avi"] = {{0, 60000}};
        // Built without create() because no sink is given here; that is what makes the form use
        // its own report.
        auto form = std::make_unique<TForm1>(platform, std::move(device), LUMILOOP_TITLE,
                                             TForm1::Options{.unattended = service});
        bool boxSeen = false;
        QTimer closer;
        // The box runs a modal loop of its own, so code after the wait could not close it. The
        // timer also fires inside that loop, notes the box and accepts it.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    boxSeen = true;
                    box->accept();
                }
        });
        closer.start(20);
        form->show();
        auto* banner = form->findChild<QLabel*>(QStringLiteral("failureBanner"));
        if (service) {
            ASSERT_NE(banner, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 10'000)) << "no banner";
            // Zero-width spaces are taken out first; as break points inside a long path they would
            // make the search fail.
            EXPECT_TRUE(banner->text().remove(QChar(0x200B)).contains(QString::fromStdString(folder.path() + "/a.avi")));
            // A box could still come up after the banner. The wait gives the 20 ms timer several
            // chances to see one.
            QTest::qWait(200);
            EXPECT_FALSE(boxSeen);
        } else {
            EXPECT_EQ(banner, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxSeen; }, 10'000)) << "no box";
        }
        // The first form and its windows must be gone before the second pass searches the
        // top-level widgets.
        form.reset();
    }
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
    // Construction only prepares the show; the timer starts once the window is shown.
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
    // The window system applies the size in its own time, so the geometry is polled instead of
    // read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->geometry() == screen; }, 20'000)) << form->geometry().width();
    EXPECT_EQ(form->pnl1->geometry(), form->rect());
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form->pnl1->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(VideoRect.Left, 0);
    EXPECT_EQ(VideoRect.Top, 0);
    // Right and Bottom are exclusive edges: a screen 1280 wide gives 1280 here, while
    // QRect::right() would give 1279.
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
    // Without a registered callback the size changes below would not reach the form, and the waits
    // would run out with a less clear message.
    ASSERT_TRUE(platform.screenChanged) << "the window does not listen for screen changes";
    // Taken before the first change, so the last pass can return to the size the form started
    // with.
    const ScreenSize original = platform.screen;

    // Another mode; then the screen gone (no size), which leaves the show as it is; then back.
    for (const ScreenSize size : {ScreenSize{800, 600}, ScreenSize{0, 0}, original}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Cleared on each pass so that the comparison below sees only the calls this change
        // caused.
        fake->log.clear();
        platform.changeScreen(size);
        // The 0x0 pass follows the 800x600 one, so the form is expected to keep 800x600 while the
        // screen is gone.
        const ScreenSize expected = size.width > 0 ? size : ScreenSize{800, 600};
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(expected.width, expected.height); }, 20'000))
            << form->width() << "x" << form->height();
        EXPECT_EQ(VideoRect.Right, expected.width);
        EXPECT_EQ(VideoRect.Bottom, expected.height);
        const std::vector<std::string> placed = {"rect 0,0," + std::to_string(expected.width) + "," +
                                                 std::to_string(expected.height)};
        // One placement call for a real size, none for a missing screen. A further entry, such as
        // another open, would mean that the change disturbed the running clip.
        EXPECT_EQ(fake->log, size.width > 0 ? placed : std::vector<std::string>{});
        EXPECT_FALSE(platform.cursorVisible);
        EXPECT_TRUE(form->tmr1->isActive());
    }
    EXPECT_TRUE(reports.empty());
}

// Each row: an input on the picture and whether it ends the program.
struct InputCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    // Receives the picture panel; the keyboard rows go from there to its window.
    std::function<void(QWidget*)> act;
    bool closes;
};

class FormInputTest : public FormTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(FormInputTest, OnlyADoubleClickOnThePictureCloses)
{
    writeFile(folder.path() + "/clip.avi", "");
    auto form = create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    GetParam().act(form->pnl1);
    if (GetParam().closes) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10'000)) << "the window did not close";
    } else {
        // Nothing to wait for: the input's events are delivered at once, and the window stays.
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->isVisible());
    }
}

// The corner row clicks at width - 1, the last column still inside the panel: 1279 on a panel 1280
// wide. The rows marked false pin down that a single click, the right button and common quit keys
// leave the show running.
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

}  // namespace
