// Identifiers shared by topologies and topology nodes.
#pragma once

#include "wincompat/MFTopology.h"

namespace wincompat::pipeline {

// A process-wide, never repeated identifier (the first is 1).
TOPOID nextTopoId();

} // namespace wincompat::pipeline
