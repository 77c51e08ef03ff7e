// The stream descriptor and its media type handler. The handler's offered types never change
// after creation, so they are read without a lock; `mutex_` guards the current type only, and
// no call into a media type is made while holding it.
#include "../mf/AttributesImpl.h"
#include "Interfaces.h"
#include "wincompat/ComPtr.h"
#include "wincompat/MFDescriptors.h"

#include <mutex>
#include <vector>

namespace wincompat::pipeline {
namespace {

// The flags a proposed type must share with an offered one. The user data flag is left out, so
// types that differ only in their user data still match.
constexpr DWORD kTypeMatch =
    MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;

// Offers a fixed list of types and remembers the one the caller has chosen. Choosing does not
// alter the list, and IsMediaTypeSupported looks only at the list, not at the current type.
class StreamTypeHandler : public IMFMediaTypeHandler {
public:
    explicit StreamTypeHandler(std::vector<ComPtr<IMFMediaType>> types) : types_(std::move(types)) {}

    void* interfaceFor(REFIID riid) { return interfaceFrom(riid, {{IID_IMFMediaTypeHandler, this}}); }

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) override
    {
        // No closest match is ever suggested, so the optional output is null on each path, the
        // failing ones included.
        if (ppMediaType)
            *ppMediaType = nullptr;
        if (!pMediaType)
            return E_POINTER;
        for (const ComPtr<IMFMediaType>& offered : types_) {
            DWORD flags = 0;
            // IsEqual also succeeds, with S_FALSE, when the types differ, so the flags must
            // decide. Equal major and format types with different format data set two of the three
            // bits, and the search goes on.
            if (SUCCEEDED(pMediaType->IsEqual(offered.Get(), &flags)) && (flags & kTypeMatch) == kTypeMatch)
                return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override
    {
        if (!pdwTypeCount)
            return E_POINTER;
        *pdwTypeCount = static_cast<DWORD>(types_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override
    {
        if (!ppType)
            return E_POINTER;
        *ppType = nullptr;
        // Valid indexes run from 0 to the count less one: with two types, index 2 gives
        // MF_E_NO_MORE_TYPES, which ends a caller's enumeration.
        if (dwIndex >= types_.size())
            return MF_E_NO_MORE_TYPES;
        return types_[dwIndex].CopyTo(ppType);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override
    {
        // The platform takes any type here, listed or not, empty or not: callers check first.
        if (!pMediaType)
            return E_POINTER;
        // Holds the new type going into the swap and the old one coming out. It outlives the
        // lock's scope, so the old type is released after mutex_ is free.
        ComPtr<IMFMediaType> previous(pMediaType);
        {
            std::lock_guard lock(mutex_);
            current_.Swap(previous);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) override
    {
        if (!ppMediaType)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *ppMediaType = nullptr;
        if (!current_)
            return MF_E_NOT_INITIALIZED;
        return current_.CopyTo(ppMediaType);
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override
    {
        if (!pguidMajorType)
            return E_POINTER;
        ComPtr<IMFMediaType> type;
        {
            std::lock_guard lock(mutex_);
            // Before a type is chosen, the first offered one answers. front() needs a list that is
            // not empty, which MFCreateStreamDescriptor ensures by refusing a count of zero.
            type = current_ ? current_ : types_.front();
        }
        return type->GetMajorType(pguidMajorType);
    }

private:
    const std::vector<ComPtr<IMFMediaType>> types_;
    std::mutex mutex_;
    // Null until SetCurrentMediaType is first called; GetCurrentMediaType then reports
    // MF_E_NOT_INITIALIZED.
    ComPtr<IMFMediaType> current_;
};

// Pairs a stream's identifier with its type handler, and takes its attributes from the base class.
// Both members are fixed at construction, so they are read without a lock.
class StreamDescriptor : public mf::AttributesImpl<IMFStreamDescriptor> {
public:
    StreamDescriptor(DWORD id, ComPtr<IMFMediaTypeHandler> handler) : id_(id), handler_(std::move(handler)) {}

    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFStreamDescriptor, this}, {IID_IMFAttributes, this}});
    }

    HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) override
    {
        if (!pdwStreamIdentifier)
            return E_POINTER;
        *pdwStreamIdentifier = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) override
    {
        if (!ppMediaTypeHandler)
            return E_POINTER;
        // Callers share one handler, so a type set through one pointer is the current type for the
        // others as well.
        return handler_.CopyTo(ppMediaTypeHandler);
    }

private:
    const DWORD id_;
    const ComPtr<IMFMediaTypeHandler> handler_;
};

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                 IMFStreamDescriptor** ppDescriptor)
{
    if (!ppDescriptor)
        return E_POINTER;
    *ppDescriptor = nullptr;
    if (cMediaTypes == 0 || !apMediaTypes)
        return E_INVALIDARG;
    std::vector<ComPtr<IMFMediaType>> types;
    types.reserve(cMediaTypes);
    for (DWORD i = 0; i < cMediaTypes; ++i) {
        // A null entry fails the whole call, and the vector lets go of the types gathered before
        // it.
        if (!apMediaTypes[i])
            return E_POINTER;
        types.emplace_back(apMediaTypes[i]);
    }
    ComPtr<IMFMediaTypeHandler> handler =
        wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::StreamTypeHandler>>(std::move(types));
    if (!handler)
        return E_OUTOFMEMORY;
    *ppDescriptor =
        wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::StreamDescriptor>>(dwStreamIdentifier, std::move(handler))
            .Detach();
    return *ppDescriptor ? S_OK : E_OUTOFMEMORY;
}
