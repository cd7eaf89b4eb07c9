// SPDX-License-Identifier: GPL-2.0-or-later
// The failure report: for a show started by hand one box, kept whole on the screen; under the
// service a banner over the picture that leaves by itself.
#include "app/ErrorReport.h"
#include "app/FailureBanner.h"
#include "version.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <QLabel>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

// The default error report: shown after the failing handler returned, so timers keep
// running behind it; later failures join the box that is up instead of stacking boxes.
TEST(ErrorReportTest, OneBoxCollectsFailuresWhileTheLoopRuns)
{
    QWidget window;
    window.show();
    ErrorReport report(LUMILOOP_TITLE, &window, ErrorReport::Mode::Box);
    const HandlerGuard guard(report);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    const auto fail = [&guard](const char* text) { guard.run([text] { throw std::runtime_error(text); }); };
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
    QWidget window;
    window.show();
    ErrorReport report(LUMILOOP_TITLE, &window, ErrorReport::Mode::Box);
    const HandlerGuard guard(report);

    const QString longName = QString(250, QLatin1Char('n'));
    const auto failure = [&](int i) {
        return QStringLiteral("unrecognized file format: /media/usb/show/%1-%2.avi").arg(i).arg(longName);
    };
    constexpr int kFailures = 50;
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < kFailures; ++i)
            guard.run([&] { throw std::runtime_error(failure(i).toStdString()); });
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

// Under the service: failures go to a banner over the bottom of the window, never to a box,
// each distinct failure once, the latest last, with break points in long names.
TEST(ErrorReportTest, UnattendedFailuresGoToABannerNotABox)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    ErrorReport report(LUMILOOP_TITLE, &window, ErrorReport::Mode::Banner);
    report.report("loading failed: /show/a.avi", "a file of 12 bytes");
    report.report("loading failed: /show/b.mpg", "an empty file");
    report.report("loading failed: /show/a.avi", "a file of 12 bytes");
    auto* banner = window.findChild<QLabel*>(QStringLiteral("failureBanner"));
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 10'000)) << "no banner";
    QTest::qWait(100);  // the third report has come through too
    EXPECT_EQ(banner->text().remove(QChar(0x200B)),
              QStringLiteral("loading failed: /show/a.avi\nloading failed: /show/b.mpg"));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible()) << "a box came up";
    // Over the bottom of the picture, inside the window.
    const QRect place = banner->geometry();
    EXPECT_TRUE(window.rect().contains(place));
    EXPECT_GT(place.top(), window.height() / 2);
}

// The banner leaves by itself, its time counted from the latest failure it shows.
TEST(FailureBannerTest, LeavesItsTimeAfterTheLatestFailure)
{
    using Clock = std::chrono::steady_clock;
    QWidget window;
    window.resize(640, 480);
    window.show();
    constexpr std::chrono::milliseconds kShown{1'500};
    FailureBanner banner(window, kShown);
    banner.add(QStringLiteral("loading failed: /show/a.avi"));
    EXPECT_TRUE(banner.visible());
    QTest::qWait(800);
    banner.add(QStringLiteral("loading failed: /show/b.avi"));
    const auto latest = Clock::now();
    EXPECT_TRUE(banner.text().contains(QStringLiteral("a.avi")) && banner.text().contains(QStringLiteral("b.avi")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner.visible(); }, 20'000)) << "the banner stayed";
    // Timers may fire a little early (Qt's coarse timers: 5 %), never much.
    EXPECT_GE(Clock::now() - latest, kShown * 9 / 10);
    // A later failure brings it back with that failure alone.
    banner.add(QStringLiteral("loading failed: /show/c.avi"));
    EXPECT_TRUE(banner.visible());
    EXPECT_EQ(banner.text(), QStringLiteral("loading failed: /show/c.avi"));
}

}  // namespace
