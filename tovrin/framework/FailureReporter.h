#pragma once

#include <wincompat/WinTypes.h>

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// How the plugin's running objects (a frame reader, a playout sink and its streams, an input's
// inspector, a board's outputs) report what failed. A failure is what was being done, its
// result, and the board and the input or output by name; its kind is (step, result, object),
// compared by value. The reporter
// - logs it: the first failure of a kind at once, then at most one line a second for that kind,
//   with the count of those held back since the last line;
// - tells its listener (the node, through its media object) the first failure of each kind;
// - clears: the next whole frame (frameDone) after a failure tells the listener that the fault
//   has cleared, and a failure after that is told again. The pacing of the lines goes on across
//   a clearing, so a fault that comes and goes every other frame writes one line a second.
//
// Threads: any. `mutex_` guards the kinds; the lines are logged and the listener called after it
// is released. `listenerMutex_` guards the listener and is held while it runs: a listener only
// posts, and calls nothing that reports.
class FailureReporter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Category = const QLoggingCategory& (*)();

    struct Failure {
        Failure(QString step_, QString detail_, HRESULT result_, QString object_, QString fixedLine_ = {},
                Category fixedCategory_ = nullptr)
            : step(std::move(step_)), detail(std::move(detail_)), result(result_), object(std::move(object_)),
              fixedLine(std::move(fixedLine_)), fixedCategory(fixedCategory_)
        {
        }

        QString step;   // what was being done, in words, and the kind: "Reading video frame"
        QString detail; // what tells this time from the others, after the step: " 998"
        HRESULT result = E_FAIL;
        QString object; // the board and the input or output: "FD Sim 1 / Input 3"
        // A log line the system fixes ("FDWriteSoundData failed!"): logged as it stands, at
        // critical level in fixedCategory, in place of text(). Empty: text(), as a warning.
        QString fixedLine;
        Category fixedCategory = nullptr;

        // "FD Sim 1 / Input 3: Reading video frame 998 failed: 0x8000ffff"
        QString text() const;
    };

    // Hears the result and text() of each failure of a kind not told since the last clearing,
    // and S_OK with an empty text when a whole frame went through after one.
    using Listener = std::function<void(HRESULT hr, const QString& text)>;

    // category: where the lines go that the system does not fix. now: the clock that paces them.
    explicit FailureReporter(Category category, Now now = &Clock::now);

    void setListener(Listener listener);
    // Logs and tells as above. Returns failure.result.
    HRESULT report(const Failure& failure);
    // A whole frame went through. Costs an atomic load while nothing failed.
    void frameDone();
    // Forgets what the listener was told (a stopped object starts afresh), keeping the pacing.
    void forgetTold();
    // A failure was reported since the last clearing.
    bool failing() const { return failing_.load(std::memory_order_acquire); }

    // " (n more since the last line)": what a paced line adds for the lines it held back.
    static QString heldBackSuffix(int heldBack);

private:
    struct Kind {
        QString step;
        HRESULT result;
        QString object;
        Clock::time_point lastLine;
        int heldBack = 0;
        bool told = false;
    };
    // The kind of failure, made when new; the oldest goes when kKinds are known.
    Kind& kindOf(const Failure& failure);
    void tell(HRESULT hr, const QString& text);

    static constexpr std::size_t kKinds = 32;

    const Category category_;
    const Now now_;
    mutable std::mutex mutex_;
    std::vector<Kind> kinds_;
    std::atomic<bool> failing_{false};
    std::mutex listenerMutex_;
    Listener listener_;
};
