#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/ and runs each for a while.
#   scripts/fuzz.sh [seconds per target] [target ...]   (default: 600 s, settings and machine)
# Each target starts from its checked-in corpus (tests/fuzz/corpus/<target>/, read only) and keeps
# what it finds in build-fuzz/corpus/<target>/; a crash is written to build-fuzz/crashes/.
# Not part of the test command: it needs clang (Debian package clang), which install-deps.sh
# does not install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(settings machine)
cxx=$(command -v clang++ || true)
cc=$(command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz.sh: clang is not installed (apt-get install clang)" >&2
    exit 1
fi
dir="$root/build-fuzz"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DTOVRIN_FUZZ=ON -DTOVRIN_BENCH=OFF >/dev/null
nice cmake --build "$dir" -j6 --target "${targets[@]/#/fuzz_}"
mkdir -p "$dir/crashes"
for t in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$t"
    echo "== fuzz: $t for $seconds s"
    nice "$dir/bin/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/crashes/$t-" -dict="$root/tests/fuzz/$t.dict" -print_final_stats=1 \
        "$dir/corpus/$t" "$root/tests/fuzz/corpus/$t"
done
