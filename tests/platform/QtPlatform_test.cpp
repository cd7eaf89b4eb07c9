// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on Qt and X11, on the test display.
#include "platform/QtPlatform.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <filesystem>

namespace {

TEST(QtPlatformTest, PointerPastTheCornerLandsOnTheLastPixel)
{
    QtPlatform platform;
    const ScreenSize size = platform.primaryScreenSize();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(size.width, screen.width());
    EXPECT_EQ(size.height, screen.height());

    platform.setCursorPos(size.width, size.height);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == screen.bottomRight(); }, 20'000))
        << QCursor::pos().x() << "," << QCursor::pos().y();
}

// Checked against the path the build put this test program at, not against another read of
// the same kernel link.
TEST(QtPlatformTest, ModuleFileNameIsTheRunningExecutable)
{
    QtPlatform platform;
    EXPECT_EQ(platform.moduleFileName(), std::filesystem::canonical(LUMILOOP_TEST_EXECUTABLE).string());
}

}  // namespace
