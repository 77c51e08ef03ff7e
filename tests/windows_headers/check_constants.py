#!/usr/bin/env python3
"""Checks every constant wincompat declares against the Windows SDK headers of mingw-w64.

constants_dump writes one static_assert per constant, with wincompat's value; this compiles them
with the mingw-w64 compiler against the SDK headers, syntax only. GUIDs are made usable in constant
expressions by defining them (INITGUID) as constexpr objects. A name the SDK headers lack is listed,
not failed; a value that differs fails, naming the constant.

    check_constants.py --dump PROGRAM --cxx COMPILER --work DIR
"""
import argparse
import os
import re
import subprocess
import sys

FLAGS = ["-std=c++20", "-fsyntax-only", "-w", "-DINITGUID", "-DDECLSPEC_SELECTANY=constexpr", "-DD3D11_NO_HELPERS", "-x", "c++"]
UNDECLARED = re.compile(r"error: '(\w+)' was not declared in this scope")
NOT_CONSTANT = re.compile(r"error: the value of '(\w+)' is not usable in a constant expression")


def compile_source(cxx, path):
    env = dict(os.environ, LC_ALL="C")
    done = subprocess.run([cxx, *FLAGS, path], capture_output=True, text=True, env=env)
    return done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    if not os.path.isfile(args.cxx.split(" ")[0]) and not any(
            os.access(os.path.join(d, args.cxx), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep)):
        print(f"FAIL: no mingw-w64 compiler ({args.cxx}); scripts/install-deps.sh installs g++-mingw-w64-x86-64 "
              "and mingw-w64-x86-64-dev")
        return 1

    source = subprocess.run([args.dump], capture_output=True, text=True, check=True).stdout
    path = os.path.join(args.work, "sdk_constants_check.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    rc, errors = compile_source(args.cxx, path)

    # Leave out what the SDK headers lack, or declare so that no compiler can read it (an extern
    # object without its value), and compile again; what fails then is a value that differs.
    missing = sorted(set(UNDECLARED.findall(errors)))
    opaque = sorted(set(NOT_CONSTANT.findall(errors)) - set(missing))
    if missing or opaque:
        left_out = {f"// {name}" for name in missing + opaque}
        kept = [line for line in source.splitlines() if line[line.rfind("// "):] not in left_out]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(kept) + "\n")
        rc, errors = compile_source(args.cxx, path)

    checked = sum(1 for line in source.splitlines() if line.startswith("static_assert")) - len(missing) - len(opaque)
    if missing:
        print(f"{len(missing)} names wincompat declares are not in the SDK headers (listed, not checked):")
        for name in missing:
            print(f"  {name}")
    if opaque:
        print(f"{len(opaque)} names the SDK headers declare without a value the compiler can see (not checked):")
        for name in opaque:
            print(f"  {name}")
    if rc != 0:
        print(errors)
        print(f"FAIL: a constant of wincompat differs from the Windows SDK's (see the static_assert messages "
              f"above, each names the constant); fix its value in wincompat/include/wincompat/. Source: {path}")
        return 1
    print(f"OK: {checked} constants of wincompat equal the Windows SDK's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
