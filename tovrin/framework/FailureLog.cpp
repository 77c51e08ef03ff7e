/*
 * Only an admitted report moves the time kept, so refused calls never push the next one back.
 */
#include "FailureLog.h"

bool FailureLog::admit(Clock::time_point now, int* heldBack)
{
    if (reported_ && now - last_ < std::chrono::seconds(1)) {
        ++heldBack_;
        return false;
    }
    if (heldBack)
        *heldBack = heldBack_;
    heldBack_ = 0;
    reported_ = true;
    last_ = now;
    return true;
}
