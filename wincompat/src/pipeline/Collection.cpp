// IMFCollection over a vector of references, guarded by one mutex; a removed element's
// reference is released after the lock.
#include "Interfaces.h"
#include "wincompat/ComPtr.h"
#include "wincompat/MFCollection.h"

#include <mutex>
#include <vector>

namespace wincompat::pipeline {
namespace {

// An ordered list in which null and repeated pointers are accepted. Indices are positions in the
// vector, so inserting or removing an element shifts those after it.
class Collection : public IMFCollection {
public:
    void* interfaceFor(REFIID riid) { return interfaceFrom(riid, {{IID_IMFCollection, this}}); }

    HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) override
    {
        if (!pcElements)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pcElements = static_cast<DWORD>(elements_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(DWORD index, IUnknown** ppUnkElement) override
    {
        if (!ppUnkElement)
            return E_POINTER;
        *ppUnkElement = nullptr;
        std::lock_guard lock(mutex_);
        if (index >= elements_.size())
            return E_INVALIDARG;
        // The caller's reference is taken while the lock is held, so a concurrent removal cannot
        // release the element between the lookup and the copy.
        return elements_[index].CopyTo(ppUnkElement);
    }
    HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) override
    {
        std::lock_guard lock(mutex_);
        elements_.emplace_back(pUnkElement);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveElement(DWORD index, IUnknown** ppUnkElement) override
    {
        if (!ppUnkElement)
            return E_POINTER;
        *ppUnkElement = nullptr;
        std::lock_guard lock(mutex_);
        if (index >= elements_.size())
            return E_INVALIDARG;
        *ppUnkElement = elements_[index].Detach();
        // Detach has already passed the collection's reference to the caller and left this slot
        // null, so erasing it releases nothing under the lock.
        elements_.erase(elements_.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD index, IUnknown* pUnknown) override
    {
        std::lock_guard lock(mutex_);
        // An index equal to the size is valid and appends: with three elements, 3 is accepted and
        // 4 is refused.
        if (index > elements_.size())
            return E_INVALIDARG;
        elements_.emplace(elements_.begin() + index, pUnknown);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllElements() override
    {
        // Declared outside the locked block so that the references go after the unlock. An element
        // whose last Release calls back into this collection would otherwise block on `mutex_`.
        std::vector<ComPtr<IUnknown>> gone;
        {
            std::lock_guard lock(mutex_);
            gone.swap(elements_);
        }
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::vector<ComPtr<IUnknown>> elements_;
};

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreateCollection(IMFCollection** ppIMFCollection)
{
    if (!ppIMFCollection)
        return E_POINTER;
    *ppIMFCollection = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::Collection>>().Detach();
    // Null here means that Make produced no object.
    return *ppIMFCollection ? S_OK : E_OUTOFMEMORY;
}
