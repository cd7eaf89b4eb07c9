// GoogleTest entry for suites that need a QApplication.
#include <gtest/gtest.h>
#include <QApplication>
#include <clocale>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // libmpv needs C number formatting; QApplication sets the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
