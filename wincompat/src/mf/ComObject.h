// ComObject<Impl>: the IUnknown of a stand-in object.
//
// Impl says what QueryInterface answers with `void* interfaceFor(REFIID riid)` (nullptr for an
// interface it does not have; IID_IUnknown must give the primary interface). Made with
// wincompat::Make<ComObject<Impl>>(args...); the count starts at 1 for the creator's reference,
// which Make hands over. When it reaches 0 the object is deleted, unless Impl has
// `bool survivesLastRelease()` and that answers true (it handed itself on, a tracked sample).
#pragma once

#include "RefCount.h"
#include "wincompat/Make.h"
#include "wincompat/RefCounted.h"
#include "wincompat/Unknown.h"

#include <utility>

namespace wincompat::mf {

template <class Impl>
class ComObject final : public Impl {
public:
    static constexpr ULONG kReferencesAtCreation = 1;

    template <class... Args>
    explicit ComObject(Args&&... args) : Impl(std::forward<Args>(args)...)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return answerQuery(ppv, ppv ? this->interfaceFor(riid) : nullptr, this);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = refs_.release();
        if (left == 0) {
            if constexpr (requires { this->survivesLastRelease(); }) {
                if (this->survivesLastRelease())
                    return 0;
            }
            delete this;
        }
        return left;
    }

private:
    ~ComObject() = default;

    RefCount refs_;
};

} // namespace wincompat::mf
