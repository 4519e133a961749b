#!/usr/bin/env bash
# One run over many small log files, as a year of hourly logs or many virtual hosts' logs given
# at once: for each number of files, the first run with a state (an empty one), the same files
# again (all counted), every file grown by a few lines since, and a run without a state.  The
# time per file should stay about the same as the files grow in number; a step that walks every
# source or file mark of the ledger once per input shows as seconds growing with the square.
#
#   bench/many-inputs.sh [BUILD_DIR]    (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   COUNTS      numbers of files (default "500 1000 2000 4000 8000")
#   LINES       lines per file (default 5); a grown file gets as many more
#   FORMAT      loggen's format of the files: combined (default), common, vhost or w3c (each
#               file a W3C file of its own, with its header lines)
#   ARGS        more options for every run, e.g. ARGS="--sections PageErrors" (default none)
#   BENCH_TMP   where the temporary directory goes (default: $TMPDIR or /tmp); removed at the end
#
# Needs GNU time (package time).  The output is markdown: seconds and peak RSS of each run.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
COUNTS=${COUNTS:-500 1000 2000 4000 8000}
LINES=${LINES:-5}
FORMAT=${FORMAT:-combined}
LOGGEN=$BUILD/bin/loggen
LOGREPORT=$BUILD/bin/logreport
GNUTIME=/usr/bin/time

die() { echo "many-inputs.sh: $*" >&2; exit 1; }
[ -x "$LOGGEN" ] || die "no $LOGGEN: build the project first"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
[ -x "$GNUTIME" ] || die "no GNU time at $GNUTIME (scripts/install-deps.sh --bench)"
[[ "$LINES" =~ ^[1-9][0-9]*$ ]] || die "LINES must be a positive number"
for n in $COUNTS; do [[ "$n" =~ ^[1-9][0-9]*$ ]] || die "COUNTS must be positive numbers"; done

DIR=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/logreport-many.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
# shellcheck disable=SC2206
REPORT=(-q -o "$DIR/report.html" ${ARGS:-})

# files N DIR SEED: N files of LINES lines each, cut from one generated log (a W3C file's header
# lines go on top of each of its own).
files() {
  local n=$1 dir=$2 seed=$3
  rm -rf "$dir"
  mkdir -p "$dir"
  "$LOGGEN" --lines $((n * LINES)) --format "$FORMAT" --seed "$seed" |
    awk -v dir="$dir" -v per="$LINES" '
      /^#/ { head = head $0 "\n"; next }
      { if (k % per == 0) { if (f) close(f); f = sprintf("%s/%06d.log", dir, k / per); printf "%s", head > f }
        print > f; k++ }'
}

# run LABEL ARGS...: one run under GNU time; prints "SECONDS s, RSS MiB".
run() {
  "$GNUTIME" -f "%e %M" -o "$DIR/time" "$LOGREPORT" "${REPORT[@]}" "$@" > /dev/null 2> "$DIR/err" ||
    { cat "$DIR/err" >&2; die "failed: $*"; }
  awk '{ printf "%s s, %.0f MiB", $1, $2 / 1024 }' "$DIR/time"
}

echo "Files of $LINES $FORMAT lines each (loggen); $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the start; GNU time, elapsed and peak RSS; options: ${ARGS:-none}."
echo
echo "| files | first run with a state | the same again (all counted) | each file grown | without a state |"
echo "|---:|---:|---:|---:|---:|"
for n in $COUNTS; do
  files "$n" "$DIR/in" 1
  files "$n" "$DIR/more" 2
  rm -f "$DIR/s.state"
  first=$(run --state "$DIR/s.state" "$DIR"/in/*.log)
  again=$(run --state "$DIR/s.state" "$DIR"/in/*.log)
  # Grown in place (the same inodes), as logs being written are: the lines after a file's head.
  for f in "$DIR"/more/*.log; do grep -v '^#' "$f" >> "$DIR/in/${f##*/}"; done
  grown=$(run --state "$DIR/s.state" "$DIR"/in/*.log)
  stateless=$(run "$DIR"/in/*.log)
  echo "| $n | $first | $again | $grown | $stateless |"
done
echo
echo "Load at the end: $(cut -d' ' -f1 /proc/loadavg)."
