#!/usr/bin/env bash
# The main job: installs what is missing, builds, lists the boards of the default simulated
# machine (examples/boards.qml), then captures the first input live into a frame grabber for ten
# seconds (examples/capture.qml), printing its figures once a second, and saves the last frame as
# build/capture.png; then captures the four inputs of the quad board as one picture for as long
# (examples/quad.qml) and saves the last composed picture as build/quad.png; then plays the first
# input back out to its board's output for ten seconds (examples/loopback.qml), printing what went
# to air once a second.
#   scripts/run-demo.sh [list-seconds [capture-seconds [loopback-seconds]]]   (default 3, 10 and 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list_seconds=${1:-3}
capture_seconds=${2:-10}
loopback_seconds=${3:-10}
"$root/scripts/build.sh" release
"$root/build/bin/mediahost" --seconds "$list_seconds" "$root/examples/boards.qml"
cd "$root/build"
"$root/build/bin/mediahost" --seconds "$capture_seconds" "$root/examples/capture.qml"
echo "The last captured frame is $root/build/capture.png"
"$root/build/bin/mediahost" --seconds "$capture_seconds" "$root/examples/quad.qml"
echo "The last composed quad picture is $root/build/quad.png"
"$root/build/bin/mediahost" --seconds "$loopback_seconds" "$root/examples/loopback.qml"
