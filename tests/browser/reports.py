#!/usr/bin/env python3
"""Makes, once per test run, every report that the browser checks open, and installs the npm
tools of the triage checks: the reports of check_report.py in OUT/check, those of
triage_check.py in OUT/triage with OUT/triage/reports.json, which names them and the tools.
The checks then run side by side, each in a browser of its own (ctest's fixture browser_reports).

Exit status: 0 every report was made, 1 a run of logreport failed.  Chromium is not needed here;
without npm the tools are left out and reports.json says why.
"""

import argparse
import sys
from pathlib import Path

import check_report
import triage_check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logreport", required=True, help="the logreport binary")
    parser.add_argument("--loggen", help="the log generator (default: loggen beside the logreport binary)")
    parser.add_argument("--out", required=True, type=Path, help="directory for the reports")
    args = parser.parse_args()
    check = args.out / "check"
    check.mkdir(parents=True, exist_ok=True)
    failed = check_report.make_reports(args.logreport, check)
    failed += triage_check.prepare(args.logreport, args.out / "triage", args.loggen)
    for message in failed:
        print("FAIL: " + message, file=sys.stderr)
    print("reports: made in %s, %d runs of logreport failed" % (args.out, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
