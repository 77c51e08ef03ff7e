#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The process-wide capture tuning record, read once from "Tovrin.ini" in the local application
// data folder under the host's organisation and application names. The file is created with the
// default text when it does not exist; an existing file is never written. Every line the load
// produces goes to the debugger output (OutputDebugStringA), not to the Qt logging categories.
//
// Threads: instance() may be called from any thread; the first call loads the file on the
// caller's thread, concurrent first callers wait for that load, and afterwards the record is only
// read. A record made with the default constructor belongs to its maker (tests load those).
struct FDSettings {
    // The built-in Quality4Full. The frame reader also reads NV12 directly at or below this
    // quality, whatever the file sets.
    static constexpr float kDefaultQuality4Full = 0.51f;

    bool loaded = false;
    float DefQuality = 1.0f;
    float Quality4Full = kDefaultQuality4Full;
    float Quality4View = 0.1f;
    std::int32_t Skip4Full = 0;
    std::int32_t Skip4View = 1;
    std::int32_t Skip4Preview = 3;
    float SD2HDQulityRatio = 2.0f;
    bool ForceNV12 = false;

    // The process-wide record, never null; loaded by the first call.
    static FDSettings* instance();

    // The text a new settings file gets.
    static const char* defaultText();

    // Locates this process's settings file and loads it into this record. When the local
    // application data folder cannot be determined, the error line is logged and the built-in
    // defaults stay.
    void load();
    // Reads the file at `path` into this record, or creates it with the default text when it
    // does not exist; logs what it did and the summary line, then sets `loaded`. Anything but a
    // regular file of at most kMaxFileBytes is refused with the error line, and the built-in
    // defaults stay. A skip count outside 0..20 is kept as read and named in a warning line.
    void loadFrom(const QString& path);
    // Applies the lines of a settings file's text to this record; logs nothing.
    void read(const QByteArray& text);
    // The settings file of this process; empty when the folder query fails.
    static QString filePath();
    // "DefQuality=1  Skip4Full=0  ...  ForceNV12=false\n"
    QString summary() const;

    // The largest settings file read: the file holds eight short lines.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

private:
    void warnAboutSkipCounts() const;
    void applyLine(const QString& line);
    void logSummary() const;
};
