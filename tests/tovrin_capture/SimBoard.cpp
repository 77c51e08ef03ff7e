/*
 * Creates the simulator's device manager through COM, takes its control interface, and lets the
 * tests load a machine as JSON and look up an input's record by board and channel.
 */
#include "SimBoard.h"

SimBoard::SimBoard()
{
    if (SUCCEEDED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager_))))
        manager_.As(&control_);
}

std::string SimBoard::load(const std::string& json)
{
    // Null when the manager could not be created or has no control interface, so a missing
    // simulator shows up here as text.
    if (!control_)
        return "no simulated board registered";
    if (SUCCEEDED(control_->LoadMachine(json.c_str())))
        return {};
    char reason[512] = {};
    control_->GetLastErrorText(reason, sizeof reason);
    return reason[0] ? reason : "load failed";
}

bool SimBoard::inputRecord(UINT32 boardId, UINT32 channel, FDObjectInfo* info) const
{
    int count = 0;
    manager_->GetObjectCount(&count);
    for (int i = 0; i < count; ++i) {
        FDObjectInfo rec{};
        manager_->GetObjectInfo(i, &rec);
        if (rec.boardId == boardId && rec.channel == channel && (rec.type == 2 || rec.type == 9)) {
            *info = rec;
            return true;
        }
    }
    return false;
}
