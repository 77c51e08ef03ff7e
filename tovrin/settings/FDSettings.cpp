#include "FDSettings.h"

#include <wincompat/Kernel.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

constexpr char kFileName[] = "Tovrin.ini";
// The range the default text's comment gives for the skip counts.
constexpr std::int32_t kSkipMin = 0;
constexpr std::int32_t kSkipMax = 20;

void debugOutput(const QString& text)
{
    OutputDebugStringA(text.toUtf8().constData());
}

std::int32_t toInteger(const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    return ok ? n : 0;
}

// The file holds percents; 0.001 is added so that a threshold read from the file lies just above
// the round fraction.
float percentToFraction(std::int32_t n)
{
    return static_cast<float>(static_cast<double>(static_cast<float>(n)) * 0.01 + 0.001);
}

QString number(float v) { return QString::number(v, 'g', 3); }

// The user-facing part of the path: organisation, application and file name.
QString relativePath()
{
    return QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName() + "/" + kFileName;
}

} // namespace

FDSettings* FDSettings::instance()
{
    // A function-local static initialises once even when two threads make the first call.
    static FDSettings* const record = [] {
        static FDSettings settings;
        settings.load();
        return &settings;
    }();
    return record;
}

const char* FDSettings::defaultText()
{
    return "// quality in %, skip=0,1,2...20\n"
           "DefQuality=100\n"
           "Skip4Full=0\n"
           "Quality4Full=51\n"
           "Skip4View=1\n"
           "Quality4View=10\n"
           "Skip4Preview=3\n"
           "SD2HDQulityRatio=2\n"
           "ForceNV12=0\n";
}

QString FDSettings::filePath()
{
    WCHAR folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return QString();
    return QString::fromUtf16(wincompat::asUtf16(folder)) + "/" + relativePath();
}

void FDSettings::load()
{
    const QString path = filePath();
    if (path.isEmpty()) {
        debugOutput("\nERROR : Can't create INI-file " + relativePath() + "\n");
        logSummary();
        loaded = true;
        return;
    }
    loadFrom(path);
}

void FDSettings::loadFrom(const QString& path)
{
    // Only a regular file of at most kMaxFileBytes is read: a pipe would block the open, a device
    // would never end. The check runs on the path before the open and on the opened file after it,
    // and the read itself stops one byte past the limit, so a file swapped in between is refused too.
    const QFileInfo info(path);
    QFile file(path);
    // A pipe, a device or a folder in the file's place: the error line alone would read as a
    // missing folder, so one more line says what it is.
    bool notRegular = info.exists() && !info.isFile();
    if (info.isFile() && info.size() <= kMaxFileBytes && file.open(QIODevice::ReadOnly) &&
        !(notRegular = file.isSequential())) {
        const QByteArray text = file.read(kMaxFileBytes + 1);
        file.close();
        if (text.size() <= kMaxFileBytes) {
            debugOutput("\nRead INI-file " + file.fileName() + "\n");
            read(text);
            warnAboutSkipCounts();
        } else {
            debugOutput("\nERROR : Can't create INI-file " + file.fileName() + "\n");
        }
    } else if (!info.exists() && file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        // NewOnly: a file that appeared meanwhile is left alone rather than written over.
        debugOutput("\nCreate INI-file " + file.fileName() + "\n");
        file.write(defaultText());
        file.close();
    } else {
        debugOutput("\nERROR : Can't create INI-file " + file.fileName() + "\n");
        if (notRegular)
            debugOutput(file.fileName() + " is not a regular file\n");
    }
    logSummary();
    loaded = true;
}

void FDSettings::read(const QByteArray& text)
{
    QTextStream in(text);
    in.setCodec("UTF-8");
    QString line;
    while (in.readLineInto(&line))
        applyLine(line);
}

void FDSettings::warnAboutSkipCounts() const
{
    // The values stay as read; a count outside the documented range makes the reader skip
    // (nearly) every frame, so the user is told which one it is.
    QString outside;
    const auto check = [&outside](const char* key, std::int32_t value) {
        if (value < kSkipMin || value > kSkipMax)
            outside += QString("  %1=%2").arg(key).arg(value);
    };
    check("Skip4Full", Skip4Full);
    check("Skip4View", Skip4View);
    check("Skip4Preview", Skip4Preview);
    if (!outside.isEmpty())
        debugOutput(QString("WARNING : skip count outside %1..%2:").arg(kSkipMin).arg(kSkipMax) + outside + "\n");
}

void FDSettings::applyLine(const QString& line)
{
    if (line.startsWith(QLatin1String("//")))
        return;
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    const auto is = [&key](const char* name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };

    if (is("DefQuality"))
        DefQuality = percentToFraction(toInteger(value));
    else if (is("Quality4Full"))
        Quality4Full = percentToFraction(toInteger(value));
    else if (is("Quality4View"))
        Quality4View = percentToFraction(toInteger(value));
    else if (is("Skip4Full"))
        Skip4Full = toInteger(value);
    else if (is("Skip4View"))
        Skip4View = toInteger(value);
    else if (is("Skip4Preview"))
        Skip4Preview = toInteger(value);
    else if (is("SD2HDQulityRatio"))
        SD2HDQulityRatio = value.toFloat();
    else if (is("ForceNV12"))
        ForceNV12 = toInteger(value) > 0;
}

QString FDSettings::summary() const
{
    return "DefQuality=" + number(DefQuality) + "  Skip4Full=" + QString::number(Skip4Full) +
           "  Quality4Full=" + number(Quality4Full) + "  Skip4View=" + QString::number(Skip4View) +
           "  Quality4View=" + number(Quality4View) + "  Skip4Preview=" + QString::number(Skip4Preview) +
           "     SD2HDQulityRatio=" + number(SD2HDQulityRatio) + "  ForceNV12=" + (ForceNV12 ? "true" : "false") +
           "\n";
}

void FDSettings::logSummary() const { debugOutput(summary()); }
