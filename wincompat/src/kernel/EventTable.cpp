/*
 * Hands out numeric handles to shared events and decides under one mutex which waits a signal
 * releases. A blocked thread and a registered wait are both a WaitBlock; trySatisfyLocked tests
 * one against its events and consumes the auto-reset ones it takes. A waiting block sits in the
 * waiter list of each of its events until signalLocked picks it, or until a timeout or withdrawal
 * detaches it. A picked thread is woken through its condition variable, while a registered wait
 * hands over its callback, which runs once the mutex is released.
 */
#include "EventTable.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace wincompat::kernel {

struct Event {
    bool manualReset = false;
    bool signalled = false;
    // Counts table entries, not owners: a wait or registration can keep the event alive at 0, and
    // its name is then free for a new event.
    unsigned handleCount = 0;
    std::u16string name;
    // Raw pointers, so a block must be detached before it dies.
    std::vector<WaitBlock*> waiters;  // oldest first
};

// One wait: a thread in WaitForMultipleObjects, or a registered wait. Lives in the waiter lists of
// its events until it is satisfied, times out or is withdrawn.
struct WaitBlock {
    // Points into storage the waiter owns: the array in wait(), or the registration's own object_.
    Event* const* objects = nullptr;
    DWORD count = 0;
    bool waitAll = false;
    bool satisfied = false;
    DWORD index = 0;

    // Called with the mutex held and the block already detached. Callbacks are only added to
    // fired, since running one here could lock the mutex twice.
    virtual void onSatisfiedLocked(std::vector<std::function<void()>>& fired) = 0;

protected:
    // Protected and not virtual: blocks are not deleted through this base.
    ~WaitBlock() = default;
};

namespace {

struct ThreadWait final : WaitBlock {
    std::condition_variable cv;
    // Just one thread waits on this cv, and it cannot return and destroy the block until the
    // signaller releases the mutex.
    void onSatisfiedLocked(std::vector<std::function<void()>>&) override { cv.notify_one(); }
};

} // namespace

class WaitRegistration final : public WaitBlock {
public:
    WaitRegistration(std::shared_ptr<Event> event, std::function<void()> onSignalled)
        : event_(std::move(event)), object_(event_.get()), onSignalled_(std::move(onSignalled))
    {
        // Points at this object's own member, so a copy would still refer to the original;
        // registerWait builds the object in place.
        objects = &object_;
        count = 1;
    }
    void onSatisfiedLocked(std::vector<std::function<void()>>& fired) override
    {
        // Moved out first, because the erase below may drop the last reference to this object.
        fired.push_back(std::move(onSignalled_));
        EventTable::instance().registered_.erase(this);  // may destroy *this: nothing after it
    }

private:
    std::shared_ptr<Event> event_;
    Event* object_;
    std::function<void()> onSignalled_;
};

namespace {

// The callbacks one signal releases, to run after the table's lock: the list is the thread's own,
// kept from one signal to the next, so that a signal allocates nothing once warm. A callback
// that signals again takes a list of its own.
class FiredList {
public:
    // Taking the kept list leaves the thread's spare without it, so a nested signal cannot disturb
    // the list being run.
    FiredList() : list_(std::move(spare())) { list_.clear(); }
    ~FiredList()
    {
        list_.clear();
        spare() = std::move(list_);
    }
    FiredList(const FiredList&) = delete;
    FiredList& operator=(const FiredList&) = delete;

    std::vector<std::function<void()>>& list() { return list_; }

private:
    static std::vector<std::function<void()>>& spare()
    {
        thread_local std::vector<std::function<void()>> kept;
        return kept;
    }

    std::vector<std::function<void()>> list_;
};

} // namespace

EventTable& EventTable::instance()
{
    // Never destroyed: work-queue threads may still signal events while the process exits.
    static EventTable* table = new EventTable;
    return *table;
}

std::shared_ptr<Event> EventTable::findLocked(HANDLE h) const
{
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
    return it == handles_.end() ? nullptr : it->second;
}

HANDLE EventTable::addHandleLocked(std::shared_ptr<Event> event)
{
    const std::uintptr_t value = nextHandle_;
    // Values run 0x1000, 0x1004 and so on; closing one does not make it available again, so a
    // stale handle is not mistaken for a newer event.
    nextHandle_ += 4;
    ++event->handleCount;
    handles_.emplace(value, std::move(event));
    return reinterpret_cast<HANDLE>(value);
}

HANDLE EventTable::create(BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    std::u16string key = name ? std::u16string(name) : std::u16string();
    std::lock_guard lock(mutex_);
    if (!key.empty()) {
        auto it = names_.find(key);
        if (it != names_.end()) {
            // For an existing event the manualReset and initialState arguments are ignored. An
            // event kept alive only by waits does not count as existing, and the new one takes
            // over its name.
            if (auto existing = it->second.lock(); existing && existing->handleCount > 0) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return addHandleLocked(std::move(existing));
            }
        }
    }
    auto event = std::make_shared<Event>();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    event->name = key;
    if (!key.empty())
        names_[key] = event;
    // Clears any older error, so that a caller can tell a new event from ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    return addHandleLocked(std::move(event));
}

HANDLE EventTable::open(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = names_.find(std::u16string(name));
    std::shared_ptr<Event> event = it == names_.end() ? nullptr : it->second.lock();
    if (!event || event->handleCount == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return addHandleLocked(std::move(event));
}

BOOL EventTable::close(HANDLE h)
{
    std::shared_ptr<Event> event;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == handles_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        event = std::move(it->second);
        handles_.erase(it);
        // The name goes with the last handle, even if waits still hold the event.
        if (--event->handleCount == 0 && !event->name.empty()) {
            auto named = names_.find(event->name);
            if (named != names_.end() && named->second.lock() == event)
                names_.erase(named);
        }
    }
    return TRUE;
}

bool EventTable::trySatisfyLocked(WaitBlock& block)
{
    if (block.waitAll) {
        // Checked in full before anything is consumed: if the first event is signalled and the
        // second is not, the first stays signalled.
        for (DWORD i = 0; i < block.count; ++i)
            if (!block.objects[i]->signalled)
                return false;
        for (DWORD i = 0; i < block.count; ++i)
            if (!block.objects[i]->manualReset)
                block.objects[i]->signalled = false;
        block.index = 0;
    } else {
        // The lowest signalled index wins: with events 1 and 2 of three signalled, index becomes 1
        // and event 2 is not consumed.
        DWORD i = 0;
        while (i < block.count && !block.objects[i]->signalled)
            ++i;
        if (i == block.count)
            return false;
        if (!block.objects[i]->manualReset)
            block.objects[i]->signalled = false;
        block.index = i;
    }
    block.satisfied = true;
    return true;
}

void EventTable::detachLocked(WaitBlock& block)
{
    for (DWORD i = 0; i < block.count; ++i) {
        auto& list = block.objects[i]->waiters;
        // Removes every entry, since a wait for any event may list the same one twice.
        list.erase(std::remove(list.begin(), list.end(), &block), list.end());
    }
}

void EventTable::signalLocked(Event& event, std::vector<std::function<void()>>& fired)
{
    // A satisfied wait may consume other events and leave the lists changed: start over after each.
    bool progressed = true;
    // An auto-reset event is cleared by the first wait it satisfies, which ends the loop; a
    // manual-reset one goes on until no waiter can be satisfied.
    while (event.signalled && progressed) {
        progressed = false;
        for (WaitBlock* block : event.waiters) {
            if (trySatisfyLocked(*block)) {
                // Must come before onSatisfiedLocked, which may destroy a registered block.
                detachLocked(*block);
                block->onSatisfiedLocked(fired);
                progressed = true;
                break;
            }
        }
    }
}

void EventTable::runFired(std::vector<std::function<void()>>& fired)
{
    for (auto& f : fired)
        f();
}

BOOL EventTable::signal(HANDLE h, bool pulse)
{
    FiredList fired;
    {
        std::lock_guard lock(mutex_);
        auto event = findLocked(h);
        if (!event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        event->signalled = true;
        signalLocked(*event, fired.list());
        // A pulse releases only the waits there are now.
        if (pulse)
            event->signalled = false;
    }
    // Run without the mutex, so a callback may call back into the table.
    runFired(fired.list());
    return TRUE;
}

BOOL EventTable::set(HANDLE h) { return signal(h, false); }
BOOL EventTable::pulse(HANDLE h) { return signal(h, true); }

BOOL EventTable::reset(HANDLE h)
{
    std::lock_guard lock(mutex_);
    auto event = findLocked(h);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->signalled = false;
    return TRUE;
}

DWORD EventTable::wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Owned here for the length of the wait: another thread may close the handles meanwhile.
    std::array<std::shared_ptr<Event>, MAXIMUM_WAIT_OBJECTS> owned;
    std::array<Event*, MAXIMUM_WAIT_OBJECTS> objects;
    ThreadWait block;
    std::unique_lock lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
        owned[i] = findLocked(handles[i]);
        if (!owned[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = owned[i].get();
        // Compares events, not handle values, so two handles to one event are also refused when
        // waiting for all.
        if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    block.objects = objects.data();
    block.count = count;
    block.waitAll = waitAll != FALSE;
    if (trySatisfyLocked(block))
        return WAIT_OBJECT_0 + block.index;
    // The block is not queued yet, so there is nothing to detach.
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    // From here the lists point into this stack frame: signalLocked detaches the block on success,
    // the timeout path below does so itself.
    for (DWORD i = 0; i < count; ++i)
        objects[i]->waiters.push_back(&block);
    if (milliseconds == INFINITE) {
        block.cv.wait(lock, [&] { return block.satisfied; });
    } else {
        // Fixed once, so that spurious wake-ups do not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // The result is the predicate's value under the mutex, so a signal that arrives just at
        // the deadline still counts as success.
        if (!block.cv.wait_until(lock, deadline, [&] { return block.satisfied; })) {
            detachLocked(block);
            return WAIT_TIMEOUT;
        }
    }
    return WAIT_OBJECT_0 + block.index;
}

std::shared_ptr<WaitRegistration> EventTable::registerWait(HANDLE h, std::function<void()> onSignalled)
{
    FiredList fired;
    std::shared_ptr<WaitRegistration> registration;
    {
        std::lock_guard lock(mutex_);
        auto event = findLocked(h);
        if (!event)
            return nullptr;
        registration =
            std::allocate_shared<WaitRegistration>(PoolAllocator<WaitRegistration>(), event, std::move(onSignalled));
        // Entered before signalLocked, because a wait that fires at once removes itself from
        // registered_.
        registered_.emplace(registration.get(), registration);
        event->waiters.push_back(registration.get());
        signalLocked(*event, fired.list());
    }
    // If the event was already signalled, the callback runs here, before the caller has received
    // the registration.
    runFired(fired.list());
    return registration;
}

void EventTable::unregisterWait(const std::shared_ptr<WaitRegistration>& registration)
{
    if (!registration)
        return;
    std::shared_ptr<WaitRegistration> owned;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = registered_.find(registration.get());
    // Already fired or withdrawn. This does not wait for a callback that another thread has
    // collected and may still be running.
    if (it == registered_.end())
        return;
    detachLocked(*registration);
    owned = std::move(it->second);
    registered_.erase(it);
}

} // namespace wincompat::kernel
