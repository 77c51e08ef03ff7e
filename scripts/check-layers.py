#!/usr/bin/env python3
"""Fails on an include against the layers (DESIGN.md, "Layers"): each folder of the product may
include its own headers and those of the layers it stands on, and no others. The build's include
paths enforce the same for what each target links; this check also covers what an include path
cannot tell apart (a "../" into another layer, a header reached through a path another target
added).

    check-layers.py [SOURCE_DIR]
"""
import os
import re
import sys

# Each layer and the layers it stands on directly; a layer reaches what those reach too.
STANDS_ON = {
    "wincompat": [],
    "fdsdk": ["wincompat"],
    "fdsim": ["fdsdk"],
    "multimedia": ["wincompat"],
    "tovrin/settings": ["wincompat"],
    "tovrin/framework": ["multimedia"],
    "tovrin/board": ["tovrin/framework", "tovrin/settings", "fdsdk"],
    "tovrin/capture": ["tovrin/board", "tovrin/settings"],
    "tovrin/playout": ["tovrin/board"],
    "tovrin/plugin": ["tovrin/capture", "tovrin/playout"],
    "host": ["multimedia"],
}
# The first folder of an include that names a layer ("board/FDBoard.h", <wincompat/Com.h>).
BY_FOLDER = {layer.split("/")[-1]: layer for layer in STANDS_ON}
# What the build generates beside a source (moc's output).
GENERATED = re.compile(r"^(moc_.*\.cpp|.*\.moc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def reach(layer, seen=None):
    seen = set() if seen is None else seen
    for lower in STANDS_ON[layer]:
        if lower not in seen:
            seen.add(lower)
            reach(lower, seen)
    return seen


def layer_of(path):
    for layer in sorted(STANDS_ON, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for layer in STANDS_ON:
        allowed = reach(layer) | {layer}
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if layer_of(rel) != layer:
                    continue  # a deeper layer's file, checked under its own
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        quoted, header = match.group(1) == '"', match.group(2)
                        beside = os.path.normpath(os.path.join(folder, header))
                        if quoted and os.path.exists(beside):
                            target = layer_of(os.path.relpath(beside, root))
                        elif header.split("/")[0] in BY_FOLDER:
                            target = BY_FOLDER[header.split("/")[0]]
                        elif quoted and not GENERATED.match(os.path.basename(header)):
                            faults.append(f"{rel}:{number}: \"{header}\" is no file beside it: name the "
                                          "layer's folder (\"board/FDBoard.h\")")
                            continue
                        else:
                            continue  # the system's, Qt's, a library's
                        if target not in allowed:
                            faults.append(f"{rel}:{number}: includes {header} of {target}, which {layer} "
                                          f"does not stand on (it stands on: {', '.join(sorted(reach(layer))) or 'nothing'})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"FAIL: {len(faults)} includes against the layers (the table is in scripts/check-layers.py)")
        return 1
    print("OK: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
