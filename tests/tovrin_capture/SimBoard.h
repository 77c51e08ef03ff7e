// The simulated machine for the capture tests: loads a machine and finds an input's record.
#pragma once

#include <fdsim/FDSimControl.h>
#include <wincompat/ComPtr.h>

#include <string>

class SimBoard {
public:
    SimBoard();
    // Replaces the machine; empty on success, else the simulator's reason.
    std::string load(const std::string& json);
    IFDSimControl* operator->() const { return control_.Get(); }
    // The record of input (boardId, channel); false when the machine has none.
    bool inputRecord(UINT32 boardId, UINT32 channel, FDObjectInfo* info) const;

private:
    ComPtr<IFDManager> manager_;
    ComPtr<IFDSimControl> control_;
};
