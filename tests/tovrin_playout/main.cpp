#include <QCoreApplication>

#include <gtest/gtest.h>

// The model's objects need an application object: queued signals, timers and the inspector
// thread's stop at exit.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
