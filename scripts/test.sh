#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test in the plain build and
# in the AddressSanitizer + UndefinedBehaviorSanitizer build, and the tests that run without Qt's
# event loop in the ThreadSanitizer build.
#   scripts/test.sh [release|asan|tsan ...]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(release asan tsan)
status=0
for kind in "${kinds[@]}"; do
    "$root/scripts/build.sh" "$kind"
    case "$kind" in
        asan) dir="$root/build-asan" ;;
        tsan) dir="$root/build-tsan" ;;
        *) dir="$root/build" ;;
    esac
    echo "== tests: $kind"
    if ! ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300; then
        status=1
    fi
done
exit $status
