#!/usr/bin/env python3
"""Writes the libFuzzer dictionary of a target that reads casework documents: the member names
of the document tables, the texts of their enumerations and the texts their hand-written kinds
match, each as a JSON string, from the casework headers the target includes (and those they
include in turn). The fuzz build runs it whenever those headers change:

    python3 fuzz/document_dictionary.py fuzz/python_casework_result.cpp OUTPUT
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'#include "(casework/[^"]+\.h)"')
# A row of a table: required<&Doc::field, Kind>("name"), optional<...>, optional_not_null<...>.
ROW = re.compile(r'\b(?:required|optional|optional_not_null)<&[^;]*?>\(\s*"([^"]*)"\s*\)', re.S)
# The texts of an enumeration or of an object's names: k...Names{"a", "b", ...}.
NAMES = re.compile(r'\bk\w*Names\s*\{([^}]*)\}', re.S)
TEXT = re.compile(r'"((?:[^"\\]|\\.)*)"')
# The texts a hand-written kind matches: a named constant or a comparison (one word each).
MATCHED = re.compile(r'(?:constexpr std::string_view k\w+\s*=|[!=]=)\s*"([A-Za-z][\w-]*)"')


def headers(source: Path) -> list[Path]:
    seen: dict[Path, None] = {}
    pending = [source]
    while pending:
        for name in INCLUDE.findall(pending.pop().read_text()):
            path = ROOT / name
            if path not in seen and path.exists():
                seen[path] = None
                pending.append(path)
    return sorted(seen)


def words(paths: list[Path]) -> list[str]:
    found: dict[str, None] = {}
    for path in paths:
        text = path.read_text()
        for name in ROW.findall(text):
            found[name] = None
        for group in NAMES.findall(text):
            for name in TEXT.findall(group):
                found[name] = None
        for name in MATCHED.findall(text):
            found[name] = None
    return sorted(found)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source = Path(argv[1]).resolve()
    lines = [f"# The member names and enumeration texts of the casework documents read by "
             f"{source.relative_to(ROOT)} (written by fuzz/document_dictionary.py)."]
    lines += [json.dumps(token) for token in ("null", "true", "false", "[]", "{}")]
    lines += [json.dumps(json.dumps(word)) for word in words(headers(source))]
    Path(argv[2]).write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
