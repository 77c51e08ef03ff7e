#pragma once

#include <chrono>

// Paces the report of a failure that repeats (a read that fails on every frame): the first goes
// out at once, later ones at most once a second, each with the count of those held back since.
//
// Threads: not locked; its owner's lock guards it.
class FailureLog {
public:
    using Clock = std::chrono::steady_clock;

    // True when a report may go out at `now`; *heldBack then receives how many were held back
    // since the last one that went out.
    bool admit(Clock::time_point now, int* heldBack);

private:
    Clock::time_point last_{};
    bool reported_ = false;
    int heldBack_ = 0;
};
