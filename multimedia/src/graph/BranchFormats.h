// What the two ends of a branch offer, in words, for a branch the session refused:
// "camera gives 720x486 at 29.97, program takes 1920x1080 at 25".
#pragma once

#include <wincompat/MFTopology.h>

#include <QString>

namespace vorn {

// A video type as "WIDTHxHEIGHT at RATE" (the rate with at most two decimals: 29.97, 25), a
// sound type as "RATE Hz, N channels"; the subtype alone where neither is set.
QString formatWords(IMFMediaType* type);

// The words of a refused branch from its source-stream node (its stream descriptor's types) and
// its output node (its stream sink's types): each end's formats, one of each kind, " or "
// between. Where both ends list the same formats they differ in the pixel or sample format.
QString refusedBranchWords(const QString& sourceName, IMFTopologyNode* sourceNode, const QString& sinkName,
                           IMFTopologyNode* outputNode);

} // namespace vorn
