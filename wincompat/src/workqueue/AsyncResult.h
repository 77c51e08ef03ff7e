// The result object of MFCreateAsyncResult.
//
// Thread: any. The object, callback and state are fixed at creation; the status
// (MFASYNCRESULT::hrStatusResult) is read and written atomically.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFAsync.h"
#include "wincompat/RefCounted.h"

namespace wincompat::workqueue {

// Other stand-ins derive from it to mark the results they hand out. Made with wincompat::Make.
class AsyncResult : public RefCounted<MFASYNCRESULT> {
public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override;
    HRESULT STDMETHODCALLTYPE GetStatus() override;
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override;
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override;
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;

protected:
    ~AsyncResult() override;

private:
    ComPtr<IUnknown> object_;
    ComPtr<IUnknown> state_;
};

// The callback of a result (no reference of its own); null for a result without one, or one that
// does not derive from MFASYNCRESULT and so has no callback the queues could know.
inline IMFAsyncCallback* callbackOf(IMFAsyncResult* result)
{
    auto* base = dynamic_cast<MFASYNCRESULT*>(result);
    return base ? base->pCallback : nullptr;
}

} // namespace wincompat::workqueue
