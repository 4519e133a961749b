#!/usr/bin/env bash
# The nightly run with a state file, as ratios to a run without a state over the same log, all
# measured in one run of this script on a log generated for it:
#
#   first run with a state   (an empty state, the whole log counted and remembered)
#   already counted          (the same log again: nothing new)
#   grown by 1 %             (the log with 1 % more lines appended since)
#
# and the state's size per GB of log counted.
#
#   bench/state.sh [BUILD_DIR]          (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   LINES       lines of the generated log (default 8000000, about 1.8 GB)
#   RUNS        timed runs per case; the shortest is kept (default 3)
#   ARGS        more options for every run, e.g. ARGS="--sections PageErrors" (default none)
#   BENCH_TMP   where the temporary directory goes (default: $TMPDIR or /tmp); twice the log's
#               size, removed at the end
#
# Needs GNU time (package time).  The output is markdown.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
LINES=${LINES:-8000000}
RUNS=${RUNS:-3}
LOGGEN=$BUILD/bin/loggen
LOGREPORT=$BUILD/bin/logreport
GNUTIME=/usr/bin/time

die() { echo "state.sh: $*" >&2; exit 1; }
[ -x "$LOGGEN" ] || die "no $LOGGEN: build the project first"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
[ -x "$GNUTIME" ] || die "no GNU time at $GNUTIME (scripts/install-deps.sh --bench)"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"
[[ "$LINES" =~ ^[1-9][0-9]*$ ]] || die "LINES must be a positive number"

DIR=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/logreport-state.XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# One log file, as a server's: grown in place (same inode) by 1 % for the last case, and cut
# back (truncate keeps the inode) before the others.
"$LOGGEN" --lines "$LINES" --format combined --seed 1 > "$DIR/access.log"
"$LOGGEN" --lines $((LINES / 100)) --format combined --seed 2 > "$DIR/more.log"
BYTES=$(stat -c %s "$DIR/access.log")
LOG=$DIR/access.log

# Seconds of the fastest of RUNS runs of the command; PREPARE runs before each.
best() {
  local prepare=$1
  shift
  local best=""
  for _ in $(seq "$RUNS"); do
    eval "$prepare"
    "$GNUTIME" -f "%e" -o "$DIR/time" "$@" > /dev/null 2> "$DIR/err" || { cat "$DIR/err" >&2; die "failed: $*"; }
    local t
    t=$(cat "$DIR/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# shellcheck disable=SC2206
REPORT=(-q -o "$DIR/report.html" ${ARGS:-})
stateless=$(best ":" "$LOGREPORT" "${REPORT[@]}" "$LOG")
first=$(best "rm -f '$DIR/s.state'" "$LOGREPORT" "${REPORT[@]}" --state "$DIR/s.state" "$LOG")
cp "$DIR/s.state" "$DIR/counted.state"
again=$(best "cp '$DIR/counted.state' '$DIR/s.state'" "$LOGREPORT" "${REPORT[@]}" --state "$DIR/s.state" "$LOG")
grown=$(best "truncate -s $BYTES '$LOG'; cat '$DIR/more.log' >> '$LOG'; cp '$DIR/counted.state' '$DIR/s.state'" \
  "$LOGREPORT" "${REPORT[@]}" --state "$DIR/s.state" "$LOG")
truncate -s "$BYTES" "$LOG"
# Where the time goes in a run that finds nothing new (logreport's own phase timer).
cp "$DIR/counted.state" "$DIR/s.state"
PHASES=$(LOGREPORT_TIMES=1 "$LOGREPORT" "${REPORT[@]}" --state "$DIR/s.state" "$LOG" 2>&1 | \
  awk '/logreport: (state|inputs|save) / { printf "%s%s %s ms", sep, $2, $3; sep = ", " }')
STATE=$(stat -c %s "$DIR/counted.state")

ratio() { awk -v a="$1" -v b="$stateless" 'BEGIN { printf "%.2f", a / b }'; }
echo "Log: $LINES generated Combined lines, $BYTES bytes; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg); fastest of $RUNS runs (GNU time, elapsed); options: ${ARGS:-none}."
echo
echo "| run | seconds | ratio to the run without a state | target |"
echo "|---|---:|---:|---:|"
echo "| without a state | $stateless | 1.00 | |"
echo "| first run with a state | $first | $(ratio "$first") | <= 1.2 |"
echo "| already counted | $again | $(ratio "$again") | <= 0.1 |"
echo "| grown by 1 % | $grown | $(ratio "$grown") | <= 0.15 |"
echo
awk -v s="$STATE" -v b="$BYTES" 'BEGIN { printf "State after the first run: %d bytes, %.1f MB per GB of log counted.\n", s, s / b * 1000 }'
echo "Phases of the run that finds nothing new: $PHASES (state = loading the state file, save = writing and syncing it)."
