#include "MachineConfig.h"

namespace fdsim {

// Two boards on different frame rates: a quad board of four equal inputs and a board with a
// 4:3 input and an input without signal, each with one output.
const char* defaultMachineJson()
{
    return R"({
  "clock": "realtime",
  "startFrame": 1000,
  "boards": [
    {
      "boardId": 1, "name": "FD Quad 1", "label": "Studio A",
      "inputs": [
        { "channel": 0, "name": "Camera 1", "format": "1080i50" },
        { "channel": 1, "name": "Camera 2", "format": "1080i50" },
        { "channel": 2, "name": "Camera 3", "format": "1080i50" },
        { "channel": 3, "name": "Camera 4", "format": "1080i50" }
      ],
      "outputs": [ { "channel": 0, "name": "Program", "format": "1080i50" } ]
    },
    {
      "boardId": 2, "name": "FD Duo 2", "label": "Studio B",
      "inputs": [
        { "channel": 0, "name": "Feed", "format": "1080i59.94" },
        { "channel": 1, "name": "Archive", "format": "486i59.94", "wide": false },
        { "channel": 2, "name": "Remote", "format": "1080i59.94", "signal": false, "data": false }
      ],
      "outputs": [ { "channel": 0, "name": "Monitor", "format": "1080i59.94" } ]
    }
  ]
})";
}

} // namespace fdsim
