// The presentation descriptor: its stream descriptors are fixed at creation; `mutex_` guards
// the selection flags.
#include "../mf/AttributesImpl.h"
#include "Interfaces.h"
#include "wincompat/ComPtr.h"
#include "wincompat/MFDescriptors.h"

#include <mutex>
#include <vector>

namespace wincompat::pipeline {
namespace {

// The two vectors are tied by index: `selected_[i]` is the flag of `streams_[i]`, so both must
// have the same length from construction on. The bounds checks look at `streams_` alone and rely
// on that.
class PresentationDescriptor : public mf::AttributesImpl<IMFPresentationDescriptor> {
public:
    PresentationDescriptor(std::vector<ComPtr<IMFStreamDescriptor>> streams, std::vector<bool> selected)
        : streams_(std::move(streams)), selected_(std::move(selected))
    {
    }

    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFPresentationDescriptor, this}, {IID_IMFAttributes, this}});
    }

    HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) override
    {
        if (!pdwDescriptorCount)
            return E_POINTER;
        *pdwDescriptorCount = static_cast<DWORD>(streams_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                         IMFStreamDescriptor** ppDescriptor) override
    {
        if (!pfSelected || !ppDescriptor)
            return E_POINTER;
        *ppDescriptor = nullptr;
        // A bad index leaves `*ppDescriptor` null and `*pfSelected` unwritten. With two streams,
        // index 1 is the last one accepted and 2 is refused.
        if (dwIndex >= streams_.size())
            return E_INVALIDARG;
        {
            // vector<bool> packs its flags as bits, so even changes to different streams would
            // race without the lock. `streams_` is const and needs none.
            std::lock_guard lock(mutex_);
            *pfSelected = selected_[dwIndex] ? TRUE : FALSE;
        }
        return streams_[dwIndex].CopyTo(ppDescriptor);
    }
    HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) override { return select(dwDescriptorIndex, true); }
    HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) override
    {
        return select(dwDescriptorIndex, false);
    }
    HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) override
    {
        if (!ppPresentationDescriptor)
            return E_POINTER;
        // The flags are copied in one go under the lock, so the clone gets a consistent selection
        // even while another thread selects streams. The new object is then built without the
        // lock.
        std::vector<bool> selected;
        {
            std::lock_guard lock(mutex_);
            selected = selected_;
        }
        // The clone has its own flags but shares the stream descriptors, so a change made to one
        // of those shows through both presentation descriptors.
        ComPtr<PresentationDescriptor> copy = Make<mf::ComObject<PresentationDescriptor>>(streams_, std::move(selected));
        if (!copy)
            return E_OUTOFMEMORY;
        // The constructor takes only streams and flags, so the attributes have to be copied
        // separately. If that fails, `copy` releases the half-filled clone on return.
        HRESULT hr = attributes_.CopyAllItems(copy.Get());
        if (FAILED(hr))
            return hr;
        *ppPresentationDescriptor = copy.Detach();
        return S_OK;
    }

private:
    HRESULT select(DWORD index, bool on)
    {
        if (index >= streams_.size())
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        selected_[index] = on;
        return S_OK;
    }

    const std::vector<ComPtr<IMFStreamDescriptor>> streams_;
    std::mutex mutex_;
    std::vector<bool> selected_;
};

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                       IMFPresentationDescriptor** ppPresentationDescriptor)
{
    if (!ppPresentationDescriptor)
        return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    // A null array is accepted with a count of zero and gives a descriptor without streams.
    if (cStreamDescriptors > 0 && !apStreamDescriptors)
        return E_INVALIDARG;
    std::vector<ComPtr<IMFStreamDescriptor>> streams;
    streams.reserve(cStreamDescriptors);
    for (DWORD i = 0; i < cStreamDescriptors; ++i) {
        if (!apStreamDescriptors[i])
            return E_INVALIDARG;
        streams.emplace_back(apStreamDescriptors[i]);
    }
    // Every stream starts out deselected; the caller has to choose with SelectStream().
    std::vector<bool> selected(streams.size(), false);
    *ppPresentationDescriptor = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::PresentationDescriptor>>(
                                    std::move(streams), std::move(selected))
                                    .Detach();
    return *ppPresentationDescriptor ? S_OK : E_OUTOFMEMORY;
}
