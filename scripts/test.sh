#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test twice, in the
# plain build and in the AddressSanitizer + UndefinedBehaviorSanitizer build.
#   scripts/test.sh [release|asan]   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(release asan)
status=0
for kind in "${kinds[@]}"; do
    "$root/scripts/build.sh" "$kind"
    dir="$root/build"
    [ "$kind" = asan ] && dir="$root/build-asan"
    echo "== tests: $kind"
    if ! ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300; then
        status=1
    fi
done
exit $status
