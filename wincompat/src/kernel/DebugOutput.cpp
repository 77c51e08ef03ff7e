// Debugger output: standard error and a replaceable sink.
//
// One mutex guards the current sink, the stderr switch and the count of calls in flight into each
// sink. A sink is called without the mutex held; replacing it waits until the calls in flight into
// the old sink have returned, so that a test's sink is never called after it was replaced.
#include "wincompat/Kernel.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct Sink {
    wincompat::DebugOutputSink fn;
    unsigned inFlight = 0;
};

struct DebugOutput {
    std::mutex mutex;
    std::condition_variable drained;
    std::shared_ptr<Sink> sink;
    bool toStderr = true;
};

DebugOutput& state()
{
    static DebugOutput* s = new DebugOutput;  // never destroyed: output may come while the process exits
    return *s;
}

// The sinks this thread is calling now, so that a sink replacing itself does not wait for itself.
thread_local const Sink* callingSink = nullptr;

} // namespace

void OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    DebugOutput& s = state();
    std::shared_ptr<Sink> sink;
    bool toStderr;
    {
        std::lock_guard lock(s.mutex);
        sink = s.sink;
        toStderr = s.toStderr;
        if (sink)
            ++sink->inFlight;
    }
    if (toStderr) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    if (!sink)
        return;
    const Sink* outer = std::exchange(callingSink, sink.get());
    sink->fn(text);
    callingSink = outer;
    std::lock_guard lock(s.mutex);
    if (--sink->inFlight == 0)
        s.drained.notify_all();
}

void OutputDebugStringW(LPCWSTR text)
{
    if (text)
        OutputDebugStringA(wincompat::utf16ToUtf8(text).c_str());
}

namespace wincompat {

DebugOutputSink setDebugOutputSink(DebugOutputSink sink)
{
    DebugOutput& s = state();
    std::shared_ptr<Sink> next;
    if (sink)
        next = std::make_shared<Sink>(Sink{std::move(sink), 0});
    std::unique_lock lock(s.mutex);
    std::shared_ptr<Sink> old = std::exchange(s.sink, std::move(next));
    if (!old)
        return {};
    const unsigned own = callingSink == old.get() ? 1 : 0;
    s.drained.wait(lock, [&] { return old->inFlight <= own; });
    // A sink that replaces itself is still running: hand back a copy.
    return own ? old->fn : std::move(old->fn);
}

void setDebugOutputToStderr(bool on)
{
    std::lock_guard lock(state().mutex);
    state().toStderr = on;
}

} // namespace wincompat
