"""Adds up JUnit result files from CTest and pytest into one line: "N passed, M failed".

The CTest entry that runs pytest is not counted itself: the pytest file holds its cases.
A missing result file counts as one failure, so a run that never started cannot look green.
"""
import sys
import xml.etree.ElementTree as ET


def count(path):
    passed = failed = skipped = 0
    try:
        tree = ET.parse(path)
    except (OSError, ET.ParseError):
        print(f"summarize-tests: no results in {path}", file=sys.stderr)
        return 0, 1, 0
    for case in tree.iter("testcase"):
        if case.get("name") == "pytest" and path.endswith("ctest-results.xml"):
            continue
        status = case.get("status")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(paths):
    totals = [0, 0, 0]
    for path in paths:
        for i, n in enumerate(count(path)):
            totals[i] += n
    passed, failed, skipped = totals
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
