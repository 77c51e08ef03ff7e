#pragma once

#include <fdsim/FDSimControl.h>
#include <wincompat/ComPtr.h>

#include <string>

// The simulated board's control interface, and the objects of the machine it holds.
class SimMachine {
public:
    SimMachine();
    // Replaces the machine; empty on success, else the simulator's reason.
    std::string load(const std::string& json);
    IFDSimControl* operator->() const { return control_.Get(); }
    explicit operator bool() const { return control_ != nullptr; }

    std::uint64_t calls(const char* operation, int boardId, int channel) const;
    // Opens the capture interface of (boardId, channel), as the board model does.
    ComPtr<IFDCaptureVideo> openCapture(UINT32 boardId, UINT32 channel, FDObjectInfo* info = nullptr) const;
    // The record of input (boardId, channel); false when the machine has none.
    bool inputRecord(UINT32 boardId, UINT32 channel, FDObjectInfo* info) const;

private:
    // The index of the first capture object of (boardId, channel) and its record; -1 when none.
    int findInput(UINT32 boardId, UINT32 channel, FDObjectInfo* info) const;

    ComPtr<IFDManager> manager_;
    ComPtr<IFDSimControl> control_;
};
