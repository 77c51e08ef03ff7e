#include <QCoreApplication>

#include <gtest/gtest.h>

// The nodes, the boards' inspectors and the graph need an application object and its event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
