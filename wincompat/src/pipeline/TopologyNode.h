// Identifiers shared by topologies and topology nodes, and what a topology asks of its nodes.
#pragma once

#include "wincompat/MFTopology.h"

namespace wincompat::pipeline {

// A process-wide, never repeated topology identifier (the first is 1).
TOPOID nextTopoId();

// Breaks every connection of a node made by MFCreateTopologyNode, upstream and downstream (a
// topology that lets a node go does this); other nodes are left alone. Takes the connection lock:
// call it with no lock held.
void disconnectAll(IMFTopologyNode* node);

} // namespace wincompat::pipeline
