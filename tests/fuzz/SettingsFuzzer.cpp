// The settings file's text, whatever its bytes, is read into a record without a fault.
#include "settings/FDSettings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FDSettings settings;
    settings.read(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    (void)settings.summary();
    return 0;
}
