"""Adds up JUnit result files from CTest and pytest into one closing line: "N passed, M failed",
followed by ", K skipped" when tests were skipped.

Above it comes one line per reason for skipping, with the number of tests it skipped (a missing
conformance suite names itself and where it was looked for). The CTest entry that runs pytest
is not counted itself: the pytest file holds its cases. A missing result file counts as one
failure, so a run that never started cannot look green.
"""
import collections
import sys
import xml.etree.ElementTree as ET

# What CTest gives as the message of every test its skip pattern matched; GoogleTest's own
# reason is then the line after "<file>:<line>: Skipped" in the test's output.
CTEST_SKIP_MESSAGE = "SKIP_REGULAR_EXPRESSION_MATCHED"


def skip_reason(case, skipped):
    reason = skipped.get("message") or ""
    if reason == CTEST_SKIP_MESSAGE:
        lines = (case.findtext("system-out") or "").splitlines()
        reason = next((after for before, after in zip(lines, lines[1:])
                       if before.endswith(": Skipped")), "")
    return reason.strip() or case.get("name")


def count(path, reasons):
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
        skip = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
        elif skip is not None or status in ("notrun", "disabled"):
            skipped += 1
            reasons[skip_reason(case, skip) if skip is not None else case.get("name")] += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(paths):
    totals = [0, 0, 0]
    reasons = collections.Counter()
    for path in paths:
        for i, n in enumerate(count(path, reasons)):
            totals[i] += n
    for reason, n in sorted(reasons.items()):
        print(f"skipped {n} {'test' if n == 1 else 'tests'}: {reason}")
    passed, failed, skipped = totals
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
