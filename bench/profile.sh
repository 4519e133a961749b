#!/usr/bin/env bash
# Where logreport's time goes: perf profiles of one run with --threads 1 and one with the
# default threads, on the main log of compare.sh, printed as markdown.
#
#   bench/profile.sh [BUILD_DIR]          (default: build)
#
# Environment: BENCH_DIR (default build/bench-data) and LINES (default 1000000) as for
# compare.sh, which makes the log when it is missing; TOP (default 15) entries per profile;
# FREQ (default 10000) samples per second.  The largest keys-N.log of compare.sh, when there,
# is profiled too.  Needs perf (Debian package linux-perf) and the
# right to profile one's own processes (kernel.perf_event_paranoid 2 or lower is enough).
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench-data}
LINES=${LINES:-1000000}
TOP=${TOP:-15}
FREQ=${FREQ:-10000}
LOGREPORT=$BUILD/bin/logreport
LOG=$BENCH_DIR/main.log

die() { echo "profile.sh: $*" >&2; exit 1; }
command -v perf > /dev/null 2>&1 || die "perf not installed (scripts/install-deps.sh --bench)"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
if [ ! -f "$LOG" ]; then
  [ -x "$BUILD/bin/loggen" ] || die "no $BUILD/bin/loggen to make $LOG with"
  mkdir -p "$BENCH_DIR"
  "$BUILD/bin/loggen" --lines "$LINES" --format combined --seed 1 > "$LOG.tmp"
  mv "$LOG.tmp" "$LOG"
fi
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
cat "$LOG" > /dev/null

# The report's lines "  12.34%  symbol" as markdown rows, the first $TOP of them.
rows() {
  perf report -i "$1" --no-children --sort "$2" --stdio -g none 2> /dev/null |
    awk -v top="$TOP" '/^ *[0-9.]+%/ && n < top {
      p = $1; $1 = ""; sub(/^ +/, ""); sub(/( +-)* *$/, ""); print "| " p " | `" $0 "` |"; n++ }'
}

profile() {
  local title=$1; shift
  local data=$SCRATCH/perf.data
  perf record -F "$FREQ" -g -o "$data" -- "$LOGREPORT" "$LOG" -o "$SCRATCH/report.html" --set MaxListLength=0 "$@" \
    > /dev/null 2> "$SCRATCH/record.err" || { cat "$SCRATCH/record.err" >&2; die "perf record failed"; }
  echo
  echo "### $title"
  echo
  echo "$(perf report -i "$data" --stdio --no-children 2> /dev/null | awk '/^# Samples/ { print $3 }' | head -1) samples."
  echo
  echo "| self | symbol |"
  echo "|---:|---|"
  rows "$data" symbol
  echo
  echo "| share | thread |"
  echo "|---:|---|"
  rows "$data" comm
}

echo "## Profile: logreport on $(basename "$LOG") ($(wc -l < "$LOG") lines)"
echo
echo "perf record -F $FREQ -g, then perf report --no-children --sort symbol (self time, all threads)."
profile "--threads 1" --threads 1
profile "default threads ($(nproc) CPUs)"
# With a million distinct keys the count table and the report take over; compare.sh makes
# that log, and it is profiled when it is there.
KEYS_LOG="" MOST=0
for f in "$BENCH_DIR"/keys-*.log; do
  [ -f "$f" ] || continue
  n=$(basename "$f" .log); n=${n#keys-}
  if [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -gt "$MOST" ]; then MOST=$n KEYS_LOG=$f; fi
done
if [ -n "$KEYS_LOG" ]; then
  LOG=$KEYS_LOG
  cat "$LOG" > /dev/null
  echo
  echo "## Profile: logreport on $(basename "$LOG") ($(wc -l < "$LOG") lines, one distinct error key per line)"
  profile "--threads 1" --threads 1
fi
