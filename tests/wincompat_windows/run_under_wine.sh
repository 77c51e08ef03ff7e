#!/bin/sh
# Runs a stand-in test built for Windows under Wine, headless and quiet, in the build's own prefix.
#   run_under_wine.sh WINE PREFIX --prefix        makes (or brings up to date) the prefix, once
#   run_under_wine.sh WINE PREFIX PROGRAM ARGS... runs one program in it
# Exit code 77 (ctest: skipped) when wine is not installed.
wine=$1
prefix=$2
shift 2
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "SKIPPED: wine is not installed, the stand-in tests do not run under Wine (scripts/install-deps.sh installs wine64)"
    exit 77
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ "$1" = "--prefix" ]; then
    mkdir -p "$prefix"
    "$wine" wineboot --init || exit 1
    # The prefix is complete once the server that wrote it has gone.
    server="$(dirname "$wine")/wineserver"
    [ -x "$server" ] || server=wineserver
    exec "$server" --wait
fi
exec "$wine" "$@"
