// The plugin's settings are read from the application's data folder, where a missing file is
// written with the defaults: a benchmark gives them a private one, so that its run leaves nothing
// behind. Made before the QCoreApplication (it sets the folder), named after it.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace bench {

class PrivateSettings {
public:
    PrivateSettings()
    {
        if (data_.isValid())
            setenv("XDG_DATA_HOME", QFile::encodeName(data_.path()).constData(), 1);
        else
            std::fprintf(stderr, "no temporary folder for the settings\n");
    }
    bool valid() const { return data_.isValid(); }
    // Names the application, whose settings folder is then made.
    void name(const QString& application)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TovrinBench"));
        QCoreApplication::setApplicationName(application);
        QDir().mkpath(data_.path() + QStringLiteral("/TovrinBench/") + application);
    }

private:
    QTemporaryDir data_;
};

} // namespace bench
