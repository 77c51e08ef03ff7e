/*
 * Redirects debug output into a list for the lifetime of the object, so that tests can compare log
 * lines exactly. Texts may arrive from several threads; a mutex guards the list.
 */
#pragma once

#include <wincompat/Kernel.h>

#include <mutex>
#include <string>
#include <vector>

// Collects every OutputDebugStringA text while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture()
    {
        wincompat::setDebugOutputToStderr(false);
        // The sink captures `this`, so the object must stay where it is, and captures must end in
        // the reverse order of their start.
        previous_ = wincompat::setDebugOutputSink([this](const std::string& text) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back(text);
        });
    }
    ~DebugOutputCapture()
    {
        wincompat::setDebugOutputSink(previous_);
        wincompat::setDebugOutputToStderr(true);
    }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Returns a copy, which later output does not change.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    wincompat::DebugOutputSink previous_;
};
