// The plain attribute store of MFCreateAttributes.
#include "AttributesImpl.h"
#include "RefCount.h"

#include <new>

namespace wincompat::mf {
namespace {

class Attributes final : public AttributesImpl<IMFAttributes> {
public:
    explicit Attributes(UINT32 initialSize) : AttributesImpl(initialSize) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAttributes) {
            *ppv = static_cast<IMFAttributes*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = refs_.release();
        if (left == 0)
            delete this;
        return left;
    }

private:
    ~Attributes() = default;

    RefCount refs_;
};

} // namespace
} // namespace wincompat::mf

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize)
{
    if (!ppMFAttributes)
        return E_POINTER;
    *ppMFAttributes = new (std::nothrow) wincompat::mf::Attributes(cInitialSize);
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
