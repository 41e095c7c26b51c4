#!/usr/bin/env python3
"""Says which tests did not run and why, from the JUnit file that ctest --output-junit wrote.

ctest lists skipped tests by name only; the reason is in each test's own output, where
GoogleTest prints "FILE:LINE: Skipped", the reason, and "[  SKIPPED ]". Usage:
scripts/test-summary.py CTEST_JUNIT_FILE
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(case):
    output = case.findtext("system-out") or ""
    match = re.search(r": Skipped\n(.*?)\n(?:\n|\[  SKIPPED \])", output, re.S)
    if match and match.group(1).strip():
        return " ".join(match.group(1).split())
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    return message if message and message != "SKIP_REGULAR_EXPRESSION_MATCHED" else "no reason given"


def main():
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"test summary: cannot read {sys.argv[1]}: {error}")
        return
    skipped = [(case.get("name"), reason_of(case)) for case in cases
               if case.get("status") in ("notrun", "disabled")]
    if not skipped:
        print("skipped tests: none")
        return
    print(f"skipped tests ({len(skipped)}), with their reasons:")
    for name, reason in skipped:
        print(f"  {name}: {reason}")
    if any(re.search(r"corpus|shared", reason) for _, reason in skipped):
        print("  (the .msg corpus is ../shared/corpus/msg beside the checkout; see README, "
              "Getting started)")


if __name__ == "__main__":
    main()
