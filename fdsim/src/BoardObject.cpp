/*
 * Answers the name and frame event name queries for one simulated board. Each query first passes
 * enter(), whose failure is returned before the argument is looked at, then hands out a newly
 * allocated string that the caller must free.
 */
#include "BoardObject.h"

#include <wincompat/Com.h>

namespace fdsim {

BoardObject::BoardObject(std::shared_ptr<Machine> machine, SimBoard& board) : machine_(std::move(machine)), board_(board)
{
}

HRESULT BoardObject::QueryInterface(REFIID riid, void** object)
{
    const bool ours = riid == IID_IUnknown || riid == IID_IFDBoard;
    return wincompat::answerQuery(object, ours ? static_cast<IFDBoard*>(this) : nullptr, this);
}

HRESULT BoardObject::enter(Operation op)
{
    // -1 stands where the capture calls pass their input's channel, as these calls concern the
    // whole board.
    return machine_->enter(op, static_cast<int>(board_.config().boardId), -1);
}

HRESULT BoardObject::GetName(BSTR* name)
{
    HRESULT hr = enter(Operation::BoardName);
    if (FAILED(hr))
        return hr;
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (board_.config().nameQueryFails)
        return E_FAIL;
    const std::u16string& text = board_.config().name;
    *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty name still allocates a string, so null here means that memory ran out.
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT BoardObject::GetFrameEventName(BSTR* name)
{
    HRESULT hr = enter(Operation::BoardFrameEventName);
    if (FAILED(hr))
        return hr;
    if (!name)
        return E_POINTER;
    *name = nullptr;
    const std::u16string& text = board_.eventName();
    *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
}

} // namespace fdsim
