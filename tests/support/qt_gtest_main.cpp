// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest entry for suites that need a QApplication.
#include <QApplication>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
#if defined(LUMILOOP_TEST_OFFSCREEN)
    // Suites that draw nothing run without an X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    // libmpv needs C number formatting; QApplication sets the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
