#!/usr/bin/env bash
# logreport at scale: what a state of many distinct keys costs a nightly run, and how the
# state grows over a year of nights.  Two parts, both on logs that loggen makes:
#
#   1. One log with KEYS distinct error keys (each a distinct 404): a run without a state, the
#      first run with a state (which counts them all), the same log again (already counted), and
#      a night of NIGHT_LINES new lines against that state: seconds, peak memory, state size.
#   2. A year simulated: NIGHTS nightly runs with one state, each over the night's new log and
#      yesterday's (rotated, already counted), each night NIGHT_KEYS new distinct error keys:
#      seconds, peak memory, state size and rows at some of the nights.
#
#   bench/scale.sh [BUILD_DIR]          (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   KEYS         distinct error keys of part 1 (default 10000000; the log is 1.1 lines per key,
#                about 2.2 GB; the default run then peaks at several GB of memory)
#   NIGHTS       nights of part 2 (default 365); NIGHT_LINES lines per night (default 20000),
#                NIGHT_KEYS new distinct error keys per night (default 2740, 1M in a year)
#   PARTS        "1 2" (default), "1" or "2"
#   ARGS         more options for every run, e.g. ARGS="--sections PageErrors"
#   BENCH_TMP    where the temporary directory goes (default: $TMPDIR or /tmp); removed at the end
#
# Needs GNU time (package time).  The output is markdown.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
KEYS=${KEYS:-10000000}
NIGHTS=${NIGHTS:-365}
NIGHT_LINES=${NIGHT_LINES:-20000}
NIGHT_KEYS=${NIGHT_KEYS:-2740}
PARTS=${PARTS:-1 2}
LOGGEN=$BUILD/bin/loggen
LOGREPORT=$BUILD/bin/logreport
GNUTIME=/usr/bin/time

die() { echo "scale.sh: $*" >&2; exit 1; }
note() { echo "scale.sh: $*" >&2; }
[ -x "$LOGGEN" ] || die "no $LOGGEN: build the project first"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
[ -x "$GNUTIME" ] || die "no GNU time at $GNUTIME (scripts/install-deps.sh --bench)"
for n in "$KEYS" "$NIGHTS" "$NIGHT_LINES" "$NIGHT_KEYS"; do
  [[ "$n" =~ ^[0-9]+$ ]] || die "KEYS, NIGHTS, NIGHT_LINES and NIGHT_KEYS must be numbers"
done

DIR=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/logreport-scale.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
# shellcheck disable=SC2206
EXTRA=(${ARGS:-})

# run LABEL ARGS...: one run of logreport under GNU time; sets SECS and RSS_MIB, and prints a
# row with the state's size when --state is among the arguments.
run() {
  "$GNUTIME" -f "%e %M" -o "$DIR/time" "$LOGREPORT" -q -o "$DIR/r.html" --metrics "$DIR/m.prom" "${EXTRA[@]}" "$@" \
    > /dev/null 2> "$DIR/err" || { cat "$DIR/err" >&2; die "failed: $*"; }
  read -r SECS RSS < "$DIR/time"
  RSS_MIB=$(awk -v k="$RSS" 'BEGIN { printf "%.0f", k / 1024 }')
  ROWS_SHOWN=$(awk '/^logreport_section_rows/ { printf "%s%s %s", sep, $1, $2; sep = ", " }' "$DIR/m.prom" |
    sed -e 's/logreport_section_rows{section="\([^"]*\)"}/\1/g')
}
state_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", s / 1e6 }'; }

echo "logreport of $(git -C "$ROOT" describe --always --dirty 2> /dev/null || echo "an unknown commit"), $(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg) at the start; options: ${ARGS:-none}."

if [[ " $PARTS " == *" 1 "* ]]; then
  note "part 1: generating a log with $KEYS distinct error keys"
  "$LOGGEN" --lines $((KEYS + KEYS / 10)) --format combined --seed 5 --scanner 0 --unique-errors "$KEYS" > "$DIR/keys.log"
  "$LOGGEN" --lines "$NIGHT_LINES" --format combined --seed 6 --unique-errors "$NIGHT_KEYS" > "$DIR/night.log"
  cat "$DIR/keys.log" > /dev/null
  echo
  echo "### $KEYS distinct error keys ($(stat -c %s "$DIR/keys.log") bytes of log, $((KEYS + KEYS / 10)) lines)"
  echo
  echo "| run | seconds | peak RSS MiB | state MB | rows |"
  echo "|---|---:|---:|---:|---|"
  run "$DIR/keys.log"
  echo "| without a state | $SECS | $RSS_MIB | | $ROWS_SHOWN |"
  run --state "$DIR/s.state" "$DIR/keys.log"
  echo "| first run with a state | $SECS | $RSS_MIB | $(state_mb "$DIR/s.state") | $ROWS_SHOWN |"
  cp "$DIR/s.state" "$DIR/counted.state"
  run --state "$DIR/s.state" "$DIR/keys.log"
  echo "| the same log again (already counted) | $SECS | $RSS_MIB | $(state_mb "$DIR/s.state") | |"
  cp "$DIR/counted.state" "$DIR/s.state"
  run --state "$DIR/s.state" "$DIR/night.log"
  echo "| a night of $NIGHT_LINES new lines against that state | $SECS | $RSS_MIB | $(state_mb "$DIR/s.state") | $ROWS_SHOWN |"
  "$LOGREPORT" --state-info "$DIR/s.state" | sed -n 's/^  section [0-9]*: /- /p'
  rm -f "$DIR/keys.log" "$DIR"/*.state
fi

if [[ " $PARTS " == *" 2 "* ]]; then
  note "part 2: $NIGHTS nights"
  echo
  echo "### A year of nights: $NIGHTS runs with one state, $NIGHT_LINES new lines and $NIGHT_KEYS new error keys a night"
  echo
  echo "| night | seconds | peak RSS MiB | state MB | rows |"
  echo "|---:|---:|---:|---:|---|"
  LOG_BYTES=0
  for ((n = 1; n <= NIGHTS; n++)); do
    # logrotate's nightly move: yesterday's log becomes access.log.1, a new one begins.
    [ -f "$DIR/access.log" ] && mv "$DIR/access.log" "$DIR/access.log.1"
    "$LOGGEN" --lines "$NIGHT_LINES" --format combined --seed $((1000 + n)) --unique-errors "$NIGHT_KEYS" > "$DIR/access.log"
    LOG_BYTES=$((LOG_BYTES + $(stat -c %s "$DIR/access.log")))
    INPUTS=("$DIR/access.log")
    [ -f "$DIR/access.log.1" ] && INPUTS+=("$DIR/access.log.1")
    run --state "$DIR/y.state" "${INPUTS[@]}"
    case $n in 1 | 7 | 30 | 90 | 180 | "$NIGHTS")
      echo "| $n | $SECS | $RSS_MIB | $(state_mb "$DIR/y.state") | $ROWS_SHOWN |" ;;
    esac
  done
  echo
  echo "$LOG_BYTES bytes of log in all; the state at the end:"
  echo
  "$LOGREPORT" --state-info "$DIR/y.state" | sed -n 's/^  section [0-9]*: /- /p'
fi
