#!/usr/bin/env python3
"""Compiles every source of the framework (multimedia/) and the plugin (tovrin/) against the
Windows SDK headers of mingw-w64, syntax only: the home platform's build, as far as this machine
can check it. The code reaches the platform only through wincompat's headers, which hand over to
the SDK's when _WIN32 is defined; Qt's headers come from the Linux install, which is enough for a
syntax check.

Sources are found by globbing, so a new file is checked as soon as it exists.

    windows_syntax.py --cxx COMPILER --source-dir DIR --build-dir DIR [--include DIR]... [--shim PATH]...
"""
import argparse
import concurrent.futures
import glob
import os
import subprocess
import sys

# Sources that really cannot compile against the Windows headers, each with the reason. Keep it
# short: a file that can be fixed is fixed instead. A listed file that compiles fails the check
# until it is taken off the list.
KNOWN_TO_FAIL = {
    # "tovrin/some/File.cpp": "why it cannot compile against the Windows SDK headers",
}

SOURCE_GLOBS = ["multimedia/**/*.cpp", "tovrin/**/*.cpp"]
FLAGS = ["-std=c++20", "-fsyntax-only", "-fmax-errors=20"]

ADVICE = """\
{path} does not compile against the Windows SDK headers ({cxx} -fsyntax-only).
Fix it: the code above wincompat reaches the platform only through wincompat's headers (no
#ifdef _WIN32 outside them); WCHAR and BSTR text becomes QString through wincompat::asUtf16; a name
that only the stand-in has does not exist on Windows; a name the Windows SDK has and mingw-w64's
headers lack goes into the __MINGW32__ fill-ins of the wincompat header that declares it.
Where it really cannot compile, list it in KNOWN_TO_FAIL in tests/windows_headers/windows_syntax.py
with the reason.
To repeat: {command}"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--shim", action="append", default=[],
                        help="a Linux header (file or folder) to offer alone, without the rest of /usr/include")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = parser.parse_args()

    if not any(os.access(os.path.join(d, args.cxx), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep)) \
            and not os.access(args.cxx, os.X_OK):
        print(f"FAIL: no mingw-w64 compiler ({args.cxx}); scripts/install-deps.sh installs g++-mingw-w64-x86-64 "
              "and mingw-w64-x86-64-dev")
        return 1

    shim = os.path.join(args.build_dir, "tests", "windows_headers", "linux-shim")
    os.makedirs(shim, exist_ok=True)
    for path in args.shim:
        link = os.path.join(shim, os.path.basename(path))
        if not os.path.lexists(link):
            os.symlink(path, link)

    src = args.source_dir
    includes = [os.path.join(src, "wincompat", "include"), os.path.join(src, "fdsdk", "include"),
                os.path.join(src, "multimedia", "include"), os.path.join(src, "tovrin")]
    includes += [d for inc in args.include for d in inc.split("|") if d]
    # Sources that include their moc output find it in the build's autogen folders. Symbolic links
    # are not followed: the Wine prefix in the build maps a drive letter to /.
    includes += sorted(os.path.join(folder, "include") for folder, dirs, _ in os.walk(args.build_dir)
                       if folder.endswith("_autogen") and "include" in dirs)
    includes.append(shim)
    base = [args.cxx, *FLAGS, *[f"-I{d}" for d in includes]]

    sources = sorted({os.path.relpath(p, src) for g in SOURCE_GLOBS
                      for p in glob.glob(os.path.join(src, g), recursive=True)})
    stale = sorted(set(KNOWN_TO_FAIL) - set(sources))
    env = dict(os.environ, LC_ALL="C")

    def check(path):
        done = subprocess.run([*base, os.path.join(src, path)], capture_output=True, text=True, env=env, cwd=src)
        return path, done.returncode, done.stderr

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, rc, errors in pool.map(check, sources):
            listed = path in KNOWN_TO_FAIL
            if rc != 0 and not listed:
                lines = [line for line in errors.splitlines() if "error:" in line][:15]
                command = " ".join(base + [path])
                failures.append("FAIL " + ADVICE.format(path=path, cxx=args.cxx, command=command) +
                                "\nFirst errors:\n  " + "\n  ".join(lines))
            elif rc == 0 and listed:
                failures.append(f"FAIL {path} now compiles against the Windows SDK headers: take it off "
                                "KNOWN_TO_FAIL in tests/windows_headers/windows_syntax.py")
            elif listed:
                print(f"listed, not checked: {path} ({KNOWN_TO_FAIL[path]})")
    for path in stale:
        failures.append(f"FAIL {path} is in KNOWN_TO_FAIL but no longer exists: take it off the list")

    for failure in failures:
        print(failure + "\n")
    if failures:
        return 1
    print(f"OK: {len(sources) - len(KNOWN_TO_FAIL)} sources of multimedia/ and tovrin/ compile against the "
          "Windows SDK headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
