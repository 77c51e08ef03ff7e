#!/usr/bin/env bash
# Installs what is missing, then configures and builds one tree.
#   scripts/build.sh [release|asan|tsan]   (default release; trees in build/, build-asan/ and
#   build-tsan/; the ThreadSanitizer tree builds only the tests that run without Qt's event loop)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
"$root/scripts/install-deps.sh"
target=()
case "$kind" in
    release) dir="$root/build"; flags=() ;;
    asan) dir="$root/build-asan"; flags=(-DTOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    tsan) dir="$root/build-tsan"; flags=(-DTOVRIN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug); target=(--target tsan_tests) ;;
    *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${target[@]}"
