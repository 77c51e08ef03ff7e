#pragma once

#include <fdsdk/FDSdk.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Kernel.h>

#include <QString>

// The SDK's manager, made anew for each walk over the machine's objects; null when the SDK is
// not installed or not registered, with the reason in `result` when it is given.
ComPtr<IFDManager> createSdkManager(HRESULT* result = nullptr);

// The text of a fixed-size UTF-16 field, up to its terminating zero or the field's end.
template <std::size_t N>
QString fieldText(const WCHAR (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return QString::fromUtf16(wincompat::asUtf16(field), static_cast<int>(n));
}

// An input's or output's name as users see it: its label, a blank, its name.
QString displayName(const FDObjectInfo& info);
