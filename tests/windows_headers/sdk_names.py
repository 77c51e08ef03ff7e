#!/usr/bin/env python3
"""Lists the constants wincompat's headers declare, for the check against the Windows SDK headers.

Writes one line per name: WC_HRESULT(name), WC_INTEGER(name), WC_GUID(name) or WC_ENUMERATOR(name),
an X-macro list that constants_dump.cpp expands. Names inside `namespace ... { }` blocks (wincompat's
own helpers) are not the platform's and are left out.

    sdk_names.py OUTPUT HEADER...
"""
import re
import sys

GUID_TYPES = {"GUID", "IID", "CLSID"}
NOT_CONSTANTS = {"bool", "auto", "const"}


def strip(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # Joined macro lines and the definitions of the defining macros are no declarations.
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", " ", text, flags=re.M)
    return text


def drop_namespaces(text):
    out = []
    i = 0
    for m in re.finditer(r"\bnamespace\s+[\w:]+\s*\{", text):
        if m.start() < i:
            continue
        out.append(text[i:m.start()])
        depth = 1
        j = m.end()
        while depth and j < len(text):
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        i = j
    out.append(text[i:])
    return "".join(out)


def top_level_items(body):
    """The comma-separated items of an enum body; commas inside parentheses belong to their item."""
    items, depth, start = [], 0, 0
    for i, c in enumerate(body + ","):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            item = body[start:i].strip()
            if item:
                items.append(item)
            start = i + 1
    return items


def names(text):
    found = []
    for m in re.finditer(r"\bconstexpr\s+(\w+)\s+(\w+)\s*=", text):
        kind, name = m.groups()
        if kind in GUID_TYPES:
            found.append(("WC_GUID", name))
        elif kind == "HRESULT":
            found.append(("WC_HRESULT", name))
        elif kind not in NOT_CONSTANTS:
            found.append(("WC_INTEGER", name))
    for m in re.finditer(r"\bWINCOMPAT_DEFINE_(?:MEDIATYPE_)?GUID\(\s*(\w+)", text):
        found.append(("WC_GUID", m.group(1)))
    for m in re.finditer(r"\bWINCOMPAT_DEFINE_IID\(\s*(\w+)", text):
        found.append(("WC_GUID", "IID_" + m.group(1)))
    for m in re.finditer(r"\benum\b\s*(?:class\s+)?(\w+)?\s*(?::\s*\w+)?\s*\{(.*?)\}", text, flags=re.S):
        for item in top_level_items(m.group(2)):
            found.append(("WC_ENUMERATOR", re.match(r"\w+", item).group(0)))
    return found


def main():
    output, headers = sys.argv[1], sys.argv[2:]
    lines = []
    seen = set()
    for header in sorted(headers):
        with open(header, encoding="utf-8") as f:
            text = drop_namespaces(strip(f.read()))
        for macro, name in names(text):
            if name not in seen:
                seen.add(name)
                lines.append(f"{macro}({name})")
    text = "// Generated from wincompat's headers by sdk_names.py; do not edit.\n" + "\n".join(lines) + "\n"
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
