// The main of a test binary that needs settings of its own: the settings are read once per
// process, so the file is written before any test runs.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Writes `settings` as the settings file of application `application` (organisation
// "TovrinTests") in a private data folder that XDG_DATA_HOME names, then runs every test with a
// QCoreApplication. 2 when the folder or the file cannot be made.
inline int runTestsWithSettings(int argc, char** argv, const QString& application, const QByteArray& settings)
{
    QTemporaryDir data;
    if (!data.isValid())
        return 2;
    setenv("XDG_DATA_HOME", QFile::encodeName(data.path()).constData(), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovrinTests"));
    QCoreApplication::setApplicationName(application);
    const QString folder = data.path() + QStringLiteral("/TovrinTests/") + application;
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Tovrin.ini"));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(settings);
    file.close();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
