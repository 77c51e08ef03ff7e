#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs examples/boards.qml on the default
# simulated machine: every board with its inputs and outputs, then the inputs' live changes.
#   scripts/run-demo.sh [seconds]   (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
"$root/scripts/build.sh" release
exec "$root/build/bin/mediahost" --seconds "$seconds" "$root/examples/boards.qml"
