// HnsTime: a time or a duration in 100 ns units (the unit of Media Foundation's clocks and
// sample times), as a signed 64-bit count. It converts to LONGLONG where a count is wanted
// (sample times, attributes, arithmetic with plain counts).
#pragma once

#include <wincompat/WinTypes.h>

class HnsTime {
public:
    static constexpr LONGLONG perMillisecond = 10'000;
    static constexpr LONGLONG perSecond = 10'000'000;

    constexpr HnsTime() = default;
    constexpr explicit HnsTime(LONGLONG count) : count_(count) {}

    // The performance counter, in 100 ns units (the time base Media Foundation calls system time).
    static HnsTime QPCTime();
    // Wall-clock time: 100 ns units since 1601-01-01 UTC (GetSystemTimeAsFileTime).
    static HnsTime systemTime();
    static constexpr HnsTime seconds(LONGLONG n) { return HnsTime(n * perSecond); }
    static constexpr HnsTime milliseconds(LONGLONG n) { return HnsTime(n * perMillisecond); }

    constexpr LONGLONG count() const { return count_; }
    // Whole milliseconds, truncated toward zero.
    constexpr LONGLONG toMilliseconds() const { return count_ / perMillisecond; }
    constexpr operator LONGLONG() const { return count_; }

    constexpr HnsTime operator+(HnsTime other) const { return HnsTime(count_ + other.count_); }
    constexpr HnsTime operator-(HnsTime other) const { return HnsTime(count_ - other.count_); }
    constexpr HnsTime& operator+=(HnsTime other)
    {
        count_ += other.count_;
        return *this;
    }

private:
    LONGLONG count_ = 0;
};
