// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest entry for suites that need a QApplication.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
#if defined(LUMILOOP_TEST_OFFSCREEN)
    // Suites that draw nothing run without an X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    // Under ctest, the X server the x_server fixture started, whatever DISPLAY the caller has:
    // the tests never draw on a developer's own desktop.
    if (const char* file = std::getenv("LUMILOOP_DISPLAY_FILE")) {
        std::string display;
        std::ifstream(file) >> display;
        if (display.empty()) {
            std::fprintf(stderr, "no X server: %s names none (the x_server fixture writes it)\n", file);
            return 1;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    QApplication app(argc, argv);
    // libmpv needs C number formatting; QApplication sets the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
