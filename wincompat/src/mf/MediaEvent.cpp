// The media events of MFCreateMediaEvent: type, extended type, status and value, plus attributes.
#include "AttributesImpl.h"
#include "ComObject.h"

#include <new>

namespace wincompat::mf {
namespace {

// The type, extended type, status and value do not change once the factory has returned, so their
// getters take no lock. Attributes are handled by the base class.
class MediaEvent : public AttributesImpl<IMFMediaEvent> {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
        : type_(type), extendedType_(extendedType), status_(status)
    {
        // Must come before anything can fail: the destructor clears `value_` even if setValue
        // failed or was given null.
        PropVariantInit(&value_);
    }
    // A null value is valid and leaves the event with VT_EMPTY. The copy owns its strings and
    // holds its own reference to an interface, so the caller may free the original at once.
    HRESULT setValue(const PROPVARIANT* value) { return value ? PropVariantCopy(&value_, value) : S_OK; }

    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) override
    {
        if (!pmet)
            return E_POINTER;
        *pmet = type_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) override
    {
        if (!pguidExtendedType)
            return E_POINTER;
        *pguidExtendedType = extendedType_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) override
    {
        if (!phrStatus)
            return E_POINTER;
        *phrStatus = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) override
    {
        if (!pvValue)
            return E_POINTER;
        // The caller gets a copy of its own and has to release it with PropVariantClear.
        return PropVariantCopy(pvValue, &value_);
    }

protected:
    ~MediaEvent() { PropVariantClear(&value_); }

    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFMediaEvent)
            return static_cast<IMFMediaEvent*>(this);
        return nullptr;
    }

private:
    const MediaEventType type_;
    const GUID extendedType_;
    const HRESULT status_;
    PROPVARIANT value_;  // set once at creation, read-only after
};

} // namespace
} // namespace wincompat::mf

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent)
{
    if (!ppEvent)
        return E_POINTER;
    *ppEvent = nullptr;
    auto event = wincompat::Make<wincompat::mf::ComObject<wincompat::mf::MediaEvent>>(met, guidExtendedType, hrStatus);
    if (!event)
        return E_OUTOFMEMORY;
    // Runs before the event is handed out, so nobody sees it half set. On failure the ComPtr
    // releases it and the out pointer stays null.
    const HRESULT hr = event->setValue(pvValue);
    if (FAILED(hr))
        return hr;
    *ppEvent = event.Detach();
    return S_OK;
}
