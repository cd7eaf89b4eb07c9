// SPDX-License-Identifier: GPL-2.0-or-later
// The default error report, as the application shows it: one box, kept whole on the screen.
#include "app/Application.h"
#include "app/ErrorReport.h"
#include "version.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace {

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
