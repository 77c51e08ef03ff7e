// The process's kernel events: the handle table, the names, each event's state and the waits on it.
//
// Thread: any. One mutex guards the whole table (handles, names, every event's state and wait
// lists), so that a wait for several events and a signal are decided atomically; it is a leaf
// lock: nothing is called out of the table while it is held. The callbacks of registered waits
// run on the signalling thread after the mutex is released.
#pragma once

#include "PoolAllocator.h"

#include "wincompat/Kernel.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace wincompat::kernel {

struct Event;
struct WaitBlock;
class WaitRegistration;

class EventTable {
public:
    static EventTable& instance();

    HANDLE create(BOOL manualReset, BOOL initialState, LPCWSTR name);
    HANDLE open(LPCWSTR name);
    BOOL set(HANDLE h);
    BOOL reset(HANDLE h);
    BOOL pulse(HANDLE h);
    DWORD wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
    BOOL close(HANDLE h);

    // Runs onSignalled once, when the event is next signalled (at once if it is signalled now; an
    // auto-reset event is consumed). Null for a bad handle. The registration keeps the event alive.
    // Once warm, a registration, its firing and its withdrawal allocate nothing when onSignalled
    // is small enough for std::function to hold in place (two pointers, trivially copied).
    std::shared_ptr<WaitRegistration> registerWait(HANDLE h, std::function<void()> onSignalled);
    // Withdraws a registration that has not fired; harmless after it fired.
    void unregisterWait(const std::shared_ptr<WaitRegistration>& registration);

private:
    EventTable() = default;
    BOOL signal(HANDLE h, bool pulse);
    std::shared_ptr<Event> findLocked(HANDLE h) const;
    HANDLE addHandleLocked(std::shared_ptr<Event> event);
    bool trySatisfyLocked(WaitBlock& block);
    void detachLocked(WaitBlock& block);
    // Satisfies the waits the event's state now allows, oldest first; returns the callbacks to run.
    void signalLocked(Event& event, std::vector<std::function<void()>>& fired);
    static void runFired(std::vector<std::function<void()>>& fired);

    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> handles_;
    std::unordered_map<std::u16string, std::weak_ptr<Event>> names_;
    using Registered = std::pair<const WaitRegistration* const, std::shared_ptr<WaitRegistration>>;
    std::unordered_map<const WaitRegistration*, std::shared_ptr<WaitRegistration>, std::hash<const WaitRegistration*>,
                       std::equal_to<const WaitRegistration*>, PoolAllocator<Registered>>
        registered_;
    std::uintptr_t nextHandle_ = 0x1000;

    friend class WaitRegistration;
};

} // namespace wincompat::kernel
