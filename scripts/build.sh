#!/usr/bin/env bash
# Installs what is missing, then configures and builds one tree.
#   scripts/build.sh [release|asan]   (default release; trees in build/ and build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
"$root/scripts/install-deps.sh"
case "$kind" in
    release) dir="$root/build"; flags=() ;;
    asan) dir="$root/build-asan"; flags=(-DTOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
