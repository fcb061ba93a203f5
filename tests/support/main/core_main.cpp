// Test entry for engine tests: a QCoreApplication for queued calls and timers.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/failure_recap.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    test::RepeatFailuresAtTheEnd();
    return RUN_ALL_TESTS();
}
