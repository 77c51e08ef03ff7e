// IFDBoard of one simulated board. Stateless beyond its machine reference: any thread may call.
#pragma once

#include "Machine.h"

#include <fdsdk/FDSdk.h>
#include <wincompat/RefCounted.h>

#include <memory>

namespace fdsim {

class BoardObject final : public wincompat::RefCounted<IFDBoard> {
public:
    BoardObject(std::shared_ptr<Machine> machine, SimBoard& board);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetFrameEventName(BSTR* name) override;

private:
    HRESULT enter(Operation op);

    std::shared_ptr<Machine> machine_;
    SimBoard& board_;
};

} // namespace fdsim
