#include <QCoreApplication>

#include <gtest/gtest.h>

// The scenes are non-visual: an application object without a display serves.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
