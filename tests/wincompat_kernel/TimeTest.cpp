/*
 * Checks the clock functions against their units and starting point, and the UTF-8 and UTF-16
 * conversions against valid and malformed text.
 */
#include "wincompat/Kernel.h"

#include <Conformance.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Where Wine departs from Windows: asserted on the stand-ins (and Windows), not under Wine.
constexpr WineDeparture kWineDepartures[] = {
    {"no counter to write to", "no line of kernel32/tests; the stand-in refuses a null counter, Wine 8 answers TRUE"},
};

TEST(Time, PerformanceCounterIn100nsTicks)
{
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10'000'000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // Two milliseconds are 20,000 ticks of 100 ns.
    EXPECT_GE(b.QuadPart - a.QuadPart, 20'000);
    if (assertedHere(kWineDepartures, "no counter to write to")) {
        EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    }
}

TEST(Time, SystemTimeCountsFrom1601)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const ULONGLONG t = ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    // Dividing by 10,000,000 turns 100 ns units into seconds, and the constant is the number of
    // seconds from 1601 to 1970.
    const ULONGLONG unixSeconds = t / 10'000'000 - 11'644'473'600ull;
    // Both sides are made signed, since a small negative difference of unsigned values would wrap
    // to a huge one.
    EXPECT_LE(std::llabs(static_cast<long long>(unixSeconds) - static_cast<long long>(std::time(nullptr))), 2);
}

TEST(Utf16, RoundTripsAndReplacesMalformedInput)
{
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa5";
    const std::u16string wide = wincompat::utf8ToUtf16(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F3A5");
    EXPECT_EQ(wincompat::utf16ToUtf8(wide), text);
    // The sequence cut off after two bytes gives one replacement character, not one for each byte.
    EXPECT_EQ(wincompat::utf8ToUtf16("x\xff" "y\xe2\x82"), u"x\uFFFDy\uFFFD");
    EXPECT_EQ(wincompat::utf8ToUtf16("\xc0\xaf"), u"\uFFFD") << "overlong form accepted";
    // A high surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(wincompat::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(wincompat::utf16Length(WINCOMPAT_U16("abc")), 3u);
    EXPECT_EQ(wincompat::utf16Length(nullptr), 0u);
}

} // namespace
