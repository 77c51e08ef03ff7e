// The FD manager object: IFDManager over the current machine's object list, and the simulator's
// IFDSimControl. Each call works on the machine current at that moment; the objects it opens stay
// bound to the machine they were opened on. No state of its own: any thread may call.
#pragma once

#include "Machine.h"

#include <fdsdk/FDSdk.h>
#include <fdsim/FDSimControl.h>
#include <wincompat/RefCounted.h>

#include <functional>

namespace fdsim {

class ManagerObject final : public wincompat::RefCounted<IFDManager, IFDSimControl> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

    // IFDManager
    HRESULT STDMETHODCALLTYPE GetObjectCount(int* count) override;
    HRESULT STDMETHODCALLTYPE OpenObject(int index, UINT32 type, IUnknown** object) override;
    HRESULT STDMETHODCALLTYPE GetObjectInfo(int index, FDObjectInfo* info) override;

    // IFDSimControl
    HRESULT STDMETHODCALLTYPE LoadMachine(const char* machine) override;
    HRESULT STDMETHODCALLTYPE GetLastErrorText(char* buffer, UINT32 capacity) override;
    HRESULT STDMETHODCALLTYPE Advance(int boardId, UINT32 frames) override;
    HRESULT STDMETHODCALLTYPE SetSignal(int boardId, int channel, BOOL signal, BOOL data) override;
    HRESULT STDMETHODCALLTYPE SetAspect(int boardId, int channel, BOOL wide) override;
    HRESULT STDMETHODCALLTYPE SetMeasuredRate(int boardId, int channel, double rate) override;
    HRESULT STDMETHODCALLTYPE JumpCounter(int boardId, INT64 frames) override;
    HRESULT STDMETHODCALLTYPE SetStalled(int boardId, BOOL stalled) override;
    HRESULT STDMETHODCALLTYPE AddFault(const char* operation, HRESULT result, UINT32 fromCall, UINT32 count,
                                       int boardId, int channel) override;
    HRESULT STDMETHODCALLTYPE ClearFaults() override;
    HRESULT STDMETHODCALLTYPE GetCallCount(const char* operation, int boardId, int channel, UINT64* count) override;
    HRESULT STDMETHODCALLTYPE GetOutputRecordCount(int boardId, int channel, UINT64* count) override;
    HRESULT STDMETHODCALLTYPE GetOutputRecord(int boardId, int channel, UINT64 index,
                                              FDSimOutputRecord* record) override;
    HRESULT STDMETHODCALLTYPE SaveOutputFrame(int boardId, int channel, const char* path) override;
    HRESULT STDMETHODCALLTYPE GetOutputPicture(int boardId, int channel, BYTE* buffer, UINT64 capacity,
                                               FDSimOutputPicture* info) override;

private:
    // Runs `action` on each board that boardId names (-1: all); E_INVALIDARG when none.
    static HRESULT forBoards(Machine& machine, int boardId, const std::function<HRESULT(SimBoard&)>& action);
    static HRESULT forInputs(Machine& machine, int boardId, int channel, const std::function<void(SimInput&)>& action);
    static SimOutput* findOutput(Machine& machine, int boardId, int channel);
};

} // namespace fdsim
