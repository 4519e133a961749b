#!/usr/bin/env python3
"""Where a build's time went, from ninja's log of its steps (BUILD_DIR/.ninja_log).

    bench/build-steps.py BUILD_DIR [TOP]

Prints the build's wall time (first step's start to last step's end), the sum of the steps'
times by kind (compile, precompiled headers, link and the rest) and by source directory, and the
TOP (default 15) longest steps. A step's time is its wall time, so on a busy machine or with more
jobs than cores the sums count the waiting too: compare builds run alike (`taskset -c X,Y`,
`-j 2`). Only the last run of each output counts, and only the steps ninja ran in the last
build are the build's time when it built everything (a clean tree, as CI's).
"""
import collections
import os
import signal
import sys


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet under head
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    last = {}
    with open(os.path.join(build, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            last[output] = (int(start), int(end))
    # The outputs of one command (a link and the test list made after it, also named by its
    # absolute path) share its start and end: count it once, by its first name.
    steps = {}
    for output, (start, end) in last.items():
        steps.setdefault((start, end), (end - start, output))
    if not steps:
        sys.exit("no steps in the log")
    by_kind = collections.Counter()
    by_dir = collections.Counter()
    for duration, output in steps.values():
        kind = "compile" if output.endswith(".o") else "pch" if output.endswith((".gch", ".pch")) else "link/other"
        by_kind[kind] += duration
        parts = output.split("/")
        by_dir[parts[0] if len(parts) > 1 else "(top)", kind] += duration
    wall = max(k[1] for k in steps) - min(k[0] for k in steps)
    print(f"wall {wall / 1000:.1f} s, steps {len(steps)}, their sum {sum(by_kind.values()) / 1000:.1f} s")
    for kind, ms in by_kind.most_common():
        print(f"  {kind:12} {ms / 1000:8.1f} s")
    print("by directory:")
    for (directory, kind), ms in by_dir.most_common():
        print(f"  {directory:12} {kind:12} {ms / 1000:8.1f} s")
    print(f"the {top} longest steps:")
    for duration, output in sorted(steps.values(), reverse=True)[:top]:
        print(f"  {duration / 1000:6.1f} s  {output}")


if __name__ == "__main__":
    main()
