/*
 * Runs every test inside one QApplication, with the warning trap installed before the application
 * is made.
 */
#include "app/support/WarningTrap.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    murmurix::test::installWarningTrap();
    QApplication app(argc, argv);
    // Tests close all windows and expect the app to keep running.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
