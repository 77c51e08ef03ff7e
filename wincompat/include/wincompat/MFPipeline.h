// Media Foundation's pipeline: descriptors, sources and streams, sinks and stream sinks, clocks,
// topologies and the media session. On Windows this header hands over to <mfidl.h>; here it
// gathers the stand-in's headers.
#pragma once

#include "MFClock.h"
#include "MFCollection.h"
#include "MFDescriptors.h"
#include "MFMediaSink.h"
#include "MFMediaSource.h"
#include "MFSession.h"
#include "MFTopology.h"

#ifdef _WIN32
#include <mfidl.h>
#else

#endif // _WIN32
