/*
 * Loads machine descriptions into the simulator through its control interface, and finds capture
 * objects by walking the manager's object list. The control interface is queried from the manager,
 * so both stay null when the manager cannot be created; load() then answers with a reason, while
 * the lookups and calls() need a SimMachine that tests true.
 */
#include "SimMachine.h"

SimMachine::SimMachine()
{
    if (SUCCEEDED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager_))))
        manager_.As(&control_);
}

std::string SimMachine::load(const std::string& json)
{
    if (!control_)
        return "no simulated board registered";
    if (SUCCEEDED(control_->LoadMachine(json.c_str())))
        return std::string();
    char reason[512] = {};
    control_->GetLastErrorText(reason, sizeof reason);
    // An empty string means success to the caller, so a failure without a text still gets one.
    return reason[0] ? reason : "load failed";
}

std::uint64_t SimMachine::calls(const char* operation, int boardId, int channel) const
{
    UINT64 n = 0;
    control_->GetCallCount(operation, boardId, channel, &n);
    return n;
}

ComPtr<IFDCaptureVideo> SimMachine::openCapture(UINT32 boardId, UINT32 channel, FDObjectInfo* infoOut) const
{
    FDObjectInfo info = {};
    const int index = findInput(boardId, channel, &info);
    ComPtr<IUnknown> object;
    ComPtr<IFDCaptureVideo> capture;
    // The index is tested first because info.type is filled in only when an input was found.
    if (index < 0 || FAILED(manager_->OpenObject(index, info.type, &object)) || FAILED(object.As(&capture)))
        return nullptr;
    if (infoOut)
        *infoOut = info;
    return capture;
}

bool SimMachine::inputRecord(UINT32 boardId, UINT32 channel, FDObjectInfo* info) const
{
    return findInput(boardId, channel, info) >= 0;
}

int SimMachine::findInput(UINT32 boardId, UINT32 channel, FDObjectInfo* infoOut) const
{
    int count = 0;
    manager_->GetObjectCount(&count);
    for (int i = 0; i < count; ++i) {
        FDObjectInfo info = {};
        manager_->GetObjectInfo(i, &info);
        // Both types count as inputs, and the first match in the manager's order wins.
        if (info.boardId == boardId && info.channel == channel && (info.type == 2 || info.type == 9)) {
            *infoOut = info;
            return i;
        }
    }
    return -1;
}
