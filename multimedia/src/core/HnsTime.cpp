#include "multimedia/HnsTime.h"

#include <wincompat/Kernel.h>

HnsTime HnsTime::QPCTime()
{
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const LONGLONG f = frequency.QuadPart > 0 ? frequency.QuadPart : perSecond;
    // Whole seconds and the remainder apart, so that a high counter cannot overflow the product.
    const LONGLONG c = count.QuadPart;
    return HnsTime(c / f * perSecond + c % f * perSecond / f);
}

HnsTime HnsTime::systemTime()
{
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const ULONGLONG t = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return HnsTime(static_cast<LONGLONG>(t));
}
