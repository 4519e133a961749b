#!/usr/bin/env bash
# A per-thread timeline of one logreport run: for each thread, when perf first and last saw it
# running (milliseconds after the run's first sample) and the processor time it used, then the
# run's own phase times (LOGREPORT_TIMES=1).  The serial stretches of a run stand out: a span
# where only the main thread or one adding-up thread runs.
#
#   bench/timeline.sh [BUILD_DIR] LOG [logreport options...]
#
# Environment: FREQ, perf's sampling rate (default 4999 Hz).  Needs perf (package
# linux-perf) and a kernel that lets this user sample (perf_event_paranoid 2 or less for one's
# own processes).  The report is written to a temporary file and removed.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build
if [ $# -ge 2 ] && [ -d "$1" ]; then
  BUILD=$1
  shift
fi
[ $# -ge 1 ] || { echo "usage: bench/timeline.sh [BUILD_DIR] LOG [options...]" >&2; exit 2; }
LOG=$1
shift
FREQ=${FREQ:-4999}
LOGREPORT=$BUILD/bin/logreport
[ -x "$LOGREPORT" ] || { echo "timeline.sh: no $LOGREPORT: build the project first" >&2; exit 1; }
command -v perf > /dev/null || { echo "timeline.sh: no perf (package linux-perf)" >&2; exit 1; }

DIR=$(mktemp -d "${TMPDIR:-/tmp}/logreport-timeline.XXXXXX")
trap 'rm -rf "$DIR"' EXIT

LOGREPORT_TIMES=1 perf record -q -F "$FREQ" -o "$DIR/perf.data" -- "$LOGREPORT" "$LOG" -o "$DIR/report.html" "$@" \
  2> "$DIR/times" > /dev/null || { cat "$DIR/times" >&2; exit 1; }

echo "| thread | tid | first seen (ms) | last seen (ms) | CPU (ms) |"
echo "|---|---:|---:|---:|---:|"
perf script -i "$DIR/perf.data" -F comm,tid,time 2> /dev/null |
  awk -v freq="$FREQ" '
    {
      # comm may hold blanks: the tid and the time are the last two fields.
      t = $NF; sub(":", "", t); tid = $(NF - 1)
      comm = $1; for (i = 2; i < NF - 1; i++) comm = comm " " $i
      if (!(tid in first)) { first[tid] = t; name[tid] = comm; order[++n] = tid }
      last[tid] = t; samples[tid]++
      if (start == "" || t < start) start = t
    }
    END {
      for (k = 1; k <= n; k++) {
        tid = order[k]
        printf "| %s | %s | %.1f | %.1f | %.1f |\n", name[tid], tid, (first[tid] - start) * 1000,
               (last[tid] - start) * 1000, samples[tid] * 1000 / freq
      }
    }' | sort -t'|' -k4,4n
echo
grep '^logreport:' "$DIR/times" | sed 's/^/    /'
