#!/usr/bin/env bash
# Writes the type information of the QML modules "Tovrin", "Multimedia" and "FDSim"
# (plugins.qmltypes, kept in the tree beside each qmldir) from the plugins of a build, with
# qmlplugindump.
#   scripts/update-qmltypes.sh [build]           rewrites the files (default build: build/)
#   scripts/update-qmltypes.sh --check [build]   only compares; fails, with the difference, when stale
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
build=$(cd "${1:-$root/build}" && pwd)
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each module's imports, told rather than scanned, so that the file names only what the module
# needs and not what the scanner finds of the Qt modules installed.
for module in Tovrin:tovrin/plugin:Multimedia:1.0 Multimedia:multimedia/qml:QtQuick:2.0 \
              FDSim:fdsim/qml:QtQuick:2.0; do
    IFS=: read -r uri dir depends version <<<"$module"
    file=$root/$dir/plugins.qmltypes
    dump=$work/$uri.qmltypes
    mkdir -p "$work/$uri"
    echo "[{\"name\": \"$depends\", \"type\": \"module\", \"version\": \"$version\"}]" >"$work/$uri/dependencies.json"
    # The build's own modules and COM registry; nothing of the caller's.
    if ! env -u QML2_IMPORT_PATH -u WINCOMPAT_COM_REGISTRY -u FDSIM_MACHINE \
        QML2_IMPORT_PATH="$build/qml" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
        qmlplugindump -nonrelocatable -dependencies "$work/$uri/dependencies.json" "$uri" 1.0 >"$dump"; then
        echo "qmlplugindump failed for $uri 1.0 (QML2_IMPORT_PATH=$build/qml)" >&2
        exit 1
    fi
    if [ $check = 1 ]; then
        if ! diff -u "$file" "$dump" >&2; then
            echo "${file#$root/} is out of date with the QML types of $uri; regenerate it with:" >&2
            echo "    scripts/update-qmltypes.sh $build" >&2
            status=1
        fi
    else
        mv "$dump" "$file"
        echo "wrote ${file#$root/}"
    fi
done
exit $status
