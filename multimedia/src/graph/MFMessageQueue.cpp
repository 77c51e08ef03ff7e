#include "multimedia/MFMessageQueue.h"

#include "multimedia/ComException.h"

#include "multimedia/AsyncCallbackFn.h"

#include <wincompat/ComPtr.h>
#include <wincompat/RefCounted.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

namespace {

enum PostKind { PostPush, PostSchedule, PostWait };

} // namespace

class MessageSlot;

// The result a slot's item is posted with: a part of the slot, made with it and posted again for
// each of its items, so that a post allocates nothing. Work queues find the callback in
// pCallback (the slot), as in every result that derives from MFASYNCRESULT. Its references are
// the slot's.
class SlotResult final : public MFASYNCRESULT {
public:
    explicit SlotResult(MessageSlot* slot);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override;
    HRESULT STDMETHODCALLTYPE GetStatus() override { return std::atomic_ref(hrStatusResult).load(); }
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override
    {
        std::atomic_ref(hrStatusResult).store(hrStatus);
        return S_OK;
    }
    // A message carries no object.
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown**) override { return E_POINTER; }
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state.Get(); }

    // Set when the slot is bound, cleared when it is free again.
    ComPtr<IUnknown> state;

private:
    MessageSlot* const slot_;
};

// One outstanding item: the callback the work queue calls, with its result. Its count is the
// work queue's (through the result); when it drops to zero (the item ran, was cancelled, or
// could not be posted) the slot is free again.
class MessageSlot final : public IMFAsyncCallback {
public:
    explicit MessageSlot(MFMessageQueue::Slots* table) : result_(this), table_(table) {}
    ~MessageSlot() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryAsyncCallback(this, riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override;

    SlotResult* result() { return &result_; }

    // Guarded by the table's lock.
    ComPtr<IMFAsyncCallback> target;
    MFWORKITEM_KEY key = 0;
    bool keyed = false;
    bool busy = false;
    ULONGLONG generation = 0;

private:
    SlotResult result_;
    MFMessageQueue::Slots* table_;
    std::atomic<ULONG> refs_{0};
};

SlotResult::SlotResult(MessageSlot* slot) : MFASYNCRESULT(), slot_(slot)
{
    std::memset(&overlapped, 0, sizeof overlapped);
    pCallback = slot; // no reference: the result is part of the callback
    hrStatusResult = S_OK;
    dwBytesTransferred = 0;
    hEvent = nullptr;
}

HRESULT SlotResult::QueryInterface(REFIID riid, void** ppv)
{
    const bool known = riid == IID_IUnknown || riid == IID_IMFAsyncResult;
    return wincompat::answerQuery(ppv, known ? static_cast<IMFAsyncResult*>(this) : nullptr, this);
}

ULONG SlotResult::AddRef() { return slot_->AddRef(); }
ULONG SlotResult::Release() { return slot_->Release(); }

HRESULT SlotResult::GetState(IUnknown** ppunkState)
{
    // Nothing set: E_POINTER with the output left as it was, as the platform's results do.
    if (!ppunkState || !state)
        return E_POINTER;
    return state.CopyTo(ppunkState);
}

class MFMessageQueue::Slots {
public:
    Slots(DWORD queueId, DWORD count) : queueId_(queueId)
    {
        for (DWORD i = 0; i < count; ++i)
            grow();
    }

    DWORD queueId() const { return queueId_; }

    // A free slot bound to target and state, or nullptr once closed.
    MessageSlot* acquire(IMFAsyncCallback* target, IUnknown* state, ULONGLONG* generation)
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return nullptr;
        if (free_.empty())
            grow();
        MessageSlot* slot = free_.back();
        free_.pop_back();
        slot->target = target;
        slot->result()->state = state;
        slot->result()->SetStatus(S_OK);
        slot->busy = true;
        slot->keyed = false;
        *generation = ++slot->generation;
        ++busy_;
        return slot;
    }

    void setKey(MessageSlot* slot, ULONGLONG generation, MFWORKITEM_KEY key)
    {
        std::lock_guard lock(mutex_);
        if (slot->busy && slot->generation == generation) {
            slot->key = key;
            slot->keyed = true;
        }
    }

    void recycle(MessageSlot* slot)
    {
        ComPtr<IMFAsyncCallback> target;
        ComPtr<IUnknown> state;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            target.Swap(slot->target);
            state.Swap(slot->result()->state);
            slot->busy = false;
            slot->keyed = false;
            free_.push_back(slot);
            --busy_;
            last = orphaned_ && busy_ == 0;
        }
        // The target's last reference may end its owner, and with it the MFMessageQueue: the
        // table is not touched after this.
        state.Reset();
        target.Reset();
        if (last)
            delete this;
    }

    HRESULT run(MessageSlot* slot, IMFAsyncResult* result)
    {
        ComPtr<IMFAsyncCallback> target;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !slot->busy)
                return S_OK;
            target = slot->target;
            slot->keyed = false; // ran: nothing to cancel any more
            ++running_;
        }
        Slots* outer = current;
        current = this;
        const HRESULT hr = target->Invoke(result);
        current = outer;
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
        return hr;
    }

    // Called by the queue's destructor: no callback runs after this returns (but one running on
    // this thread). Deletes the table when no slot is busy; else the last busy slot does.
    void close()
    {
        std::vector<MFWORKITEM_KEY> keys;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            for (auto& slot : all_)
                if (slot->busy && slot->keyed)
                    keys.push_back(slot->key);
        }
        for (MFWORKITEM_KEY key : keys)
            MFCancelWorkItem(key);
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            const int mine = current == this ? 1 : 0;
            idle_.wait(lock, [&] { return running_ <= mine; });
            orphaned_ = true;
            last = busy_ == 0;
        }
        if (last)
            delete this;
    }

private:
    void grow()
    {
        all_.push_back(std::make_unique<MessageSlot>(this));
        free_.push_back(all_.back().get());
    }

    static thread_local Slots* current;

    const DWORD queueId_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<MessageSlot>> all_;
    std::vector<MessageSlot*> free_;
    std::size_t busy_ = 0;
    int running_ = 0;
    bool closed_ = false;
    bool orphaned_ = false;
};

thread_local MFMessageQueue::Slots* MFMessageQueue::Slots::current = nullptr;

ULONG MessageSlot::Release()
{
    const ULONG left = --refs_;
    if (left == 0)
        table_->recycle(this);
    return left;
}

HRESULT MessageSlot::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue)
{
    return reportParameters(0, table_->queueId(), pdwFlags, pdwQueue);
}

HRESULT MessageSlot::Invoke(IMFAsyncResult* pAsyncResult)
{
    return table_->run(this, pAsyncResult);
}

MFMessageQueue::MFMessageQueue(Type type, DWORD count)
{
    HRESULT hr = S_OK;
    switch (type) {
    case Standard:
        queueId_ = MFASYNC_CALLBACK_QUEUE_STANDARD;
        break;
    case PrivateSerial:
        hr = MFAllocateWorkQueue(&queueId_);
        privateQueue_ = SUCCEEDED(hr);
        break;
    case PrivateMultithreaded:
        hr = MFAllocateWorkQueueEx(MF_MULTITHREADED_WORKQUEUE, &queueId_);
        privateQueue_ = SUCCEEDED(hr);
        break;
    default:
        throw ComException(E_INVALIDARG, "Unknown work queue type");
    }
    if (FAILED(hr))
        throw ComException(hr, "Error");
    slots_ = new Slots(queueId_, count);
}

MFMessageQueue::~MFMessageQueue()
{
    slots_->close();
    if (privateQueue_)
        MFUnlockWorkQueue(queueId_);
}

HRESULT MFMessageQueue::push(IMFAsyncCallback* callback, MFWORKITEM_KEY* key, IUnknown* state)
{
    return post(PostPush, nullptr, callback, 0, key, state);
}

HRESULT MFMessageQueue::schedule(IMFAsyncCallback* callback, INT64 milliseconds, MFWORKITEM_KEY* key,
                                 IUnknown* state)
{
    return post(PostSchedule, nullptr, callback, milliseconds, key, state);
}

HRESULT MFMessageQueue::wait(HANDLE event, IMFAsyncCallback* callback, MFWORKITEM_KEY* key, IUnknown* state)
{
    if (!event || event == INVALID_HANDLE_VALUE)
        return E_HANDLE;
    return post(PostWait, event, callback, 0, key, state);
}

HRESULT MFMessageQueue::post(int kind, HANDLE event, IMFAsyncCallback* callback, INT64 milliseconds,
                             MFWORKITEM_KEY* key, IUnknown* state)
{
    if (!callback)
        return E_POINTER;
    if (key)
        *key = 0;
    ULONGLONG generation = 0;
    MessageSlot* slot = slots_->acquire(callback, state, &generation);
    if (!slot)
        return MF_E_SHUTDOWN;
    // The slot's first reference; if the post fails, its release frees the slot.
    ComPtr<IMFAsyncResult> result(slot->result());
    HRESULT hr = S_OK;
    MFWORKITEM_KEY itemKey = 0;
    switch (kind) {
    case PostPush:
        hr = MFPutWorkItemEx(queueId_, result.Get());
        break;
    case PostSchedule:
        hr = MFScheduleWorkItemEx(result.Get(), milliseconds > 0 ? -milliseconds : 0, &itemKey);
        break;
    default:
        hr = MFPutWaitingWorkItem(event, 0, result.Get(), &itemKey);
        break;
    }
    if (FAILED(hr))
        return hr;
    if (kind != PostPush) {
        slots_->setKey(slot, generation, itemKey);
        if (key)
            *key = itemKey;
    }
    return S_OK;
}

} // namespace vorn
