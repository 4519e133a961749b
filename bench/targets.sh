#!/usr/bin/env bash
# The speed and memory targets of logreport's default run (all three sections), each as one
# ratio against a public tool, measured side by side in one run on logs generated for it; under
# each, the same job with PageErrors alone (--sections PageErrors).
#
#   bench/targets.sh [BUILD_DIR]          (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   RUNS        timed runs per command; the median is kept (default 5).  The commands of a row
#               take turns, so that all of them see the same load on a shared machine.
#   BENCH_TMP   where the temporary directory for the logs goes (default: $TMPDIR or /tmp);
#               about 3 GB, removed at the end
#
# Needs mawk, igzip (package isal), GNU time (package time) and wc: scripts/install-deps.sh
# --bench installs them.  The output is markdown: one table of the targets, then the checks.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
RUNS=${RUNS:-5}
LOGGEN=$BUILD/bin/loggen
LOGREPORT=$BUILD/bin/logreport
GNUTIME=/usr/bin/time

die() { echo "targets.sh: $*" >&2; exit 1; }
note() { echo "targets.sh: $*" >&2; }

[ -x "$LOGGEN" ] || die "no $LOGGEN: build the project first (cmake --build $BUILD)"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
[ -x "$GNUTIME" ] || die "no GNU time at $GNUTIME (scripts/install-deps.sh --bench)"
for tool in mawk igzip wc; do
  command -v "$tool" > /dev/null || die "no $tool (scripts/install-deps.sh --bench)"
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
DIR=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/logreport-targets.XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# The logs, each from a fixed seed: the same bytes on every run and machine.
note "generating the logs in $DIR"
"$LOGGEN" --lines 5000000 --format combined --seed 1 > "$DIR/big.log" &
# 1M lines of which 900k are each a distinct 404, and the same log without them for the
# baseline of the memory figure.
"$LOGGEN" --lines 1000000 --format combined --seed 2 --scanner 0 --unique-errors 900000 > "$DIR/keys.log" &
"$LOGGEN" --lines 1000000 --format combined --seed 2 --scanner 0 > "$DIR/few.log" &
"$LOGGEN" --lines 3000000 --format combined --seed 3 > "$DIR/night.log" &
GZ=()
for i in 1 2 3 4 5 6 7 8; do
  ("$LOGGEN" --lines 500000 --format combined --seed $((10 + i)) | gzip -6 -n > "$DIR/part$i.log.gz") &
  GZ+=("$DIR/part$i.log.gz")
done
wait

# The awk program of bench/compare.sh: PageErrors' table, status above 200 counted per status
# and URL, most hits first.
AWK_PROG='{ split($3, a, " "); s = a[1] + 0; if (s > 200) { split($2, r, " "); n[s "\t" r[2]]++ } }
END { for (k in n) print n[k] "\t" k }'
ALONE="--sections PageErrors"

# turns PREPARE CMD [PREPARE CMD ...]: runs the command lines (shell words) one after the
# other, RUNS times, each after its PREPARE (untimed; ":" for none), and sets T[i] to the median
# wall time of the i-th command, in seconds.
turns() {
  local n=$(($# / 2)) r i t0 t1 prep cmd
  local -a args=("$@")
  for ((i = 0; i < n; i++)); do : > "$DIR/times.$i"; done
  for ((r = 0; r < RUNS; r++)); do
    for ((i = 0; i < n; i++)); do
      prep=${args[$((2 * i))]} cmd=${args[$((2 * i + 1))]}
      eval "$prep"
      t0=$EPOCHREALTIME
      eval "$cmd" > /dev/null 2> "$DIR/stderr" || { cat "$DIR/stderr" >&2; die "failed: $cmd"; }
      t1=$EPOCHREALTIME
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' >> "$DIR/times.$i"
    done
  done
  T=()
  for ((i = 0; i < n; i++)); do
    T[i]=$(sort -n "$DIR/times.$i" | awk '{ v[NR] = $1 } END { printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  done
}
# Peak RSS in KiB of one run, from GNU time -v.
peak() {
  "$GNUTIME" -v "$@" > /dev/null 2> "$DIR/verbose" || { cat "$DIR/verbose" >&2; die "failed: $*"; }
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$DIR/verbose"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? v <= l : v >= l; print ok ? "met" : "not met" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# The report without the lines that name the moment it was written and how long it took.
masked() { grep -v -e '<dt>Run time</dt>' -e 'Written by logreport on' "$1"; }

# The logs just written are still being written back: wait for that, so that no run is timed
# beside the disk's work, then warm the page cache for everyone.
sync
for f in "$DIR"/*.log "${GZ[@]}"; do cat "$f" > /dev/null; done

LR=$(printf '%q' "$LOGREPORT")
ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

note "1 of 5: 5M lines against wc -l"
turns : "wc -l $DIR/big.log" : "$LR $DIR/big.log -o $DIR/big.html" : "$LR $DIR/big.log -o $DIR/big-pe.html $ALONE"
WC=${T[0]}
R=$(ratio "${T[1]}" "$WC"); row "5M-line Combined log" "default (three sections)" "${T[1]} s against $WC s for \`wc -l\`" "${R}×" "≤ 2.0×" "$(verdict "$R" "<=" 2.0)"
R=$(ratio "${T[2]}" "$WC"); row "" "PageErrors alone" "${T[2]} s" "${R}×" "" ""

note "2 of 5: 900k distinct keys against mawk"
# The default run as a user runs it (the first 1000 rows of each section shown), PageErrors alone
# with every row, as mawk prints them.
turns : "mawk -F'\"' '$AWK_PROG' $DIR/keys.log | sort -rn" \
  : "$LR $DIR/keys.log -o $DIR/keys.html" \
  : "$LR $DIR/keys.log -o $DIR/keys-pe.html --set MaxListLength=0 $ALONE"
MAWK=${T[0]}
mawk -F'"' "$AWK_PROG" "$DIR/keys.log" | cut -f2- > "$DIR/keys.txt"
KEYS=$(wc -l < "$DIR/keys.txt")
R=$(ratio "$MAWK" "${T[1]}"); row "1M lines, $KEYS distinct error keys" "default (1000 rows shown)" "${T[1]} s against $MAWK s for the mawk one-liner" "${R}× faster" "≥ 3× faster" "$(verdict "$R" ">=" 3)"
R=$(ratio "$MAWK" "${T[2]}"); row "" "PageErrors alone, every row" "${T[2]} s" "${R}× faster" "" ""

note "3 of 5: memory per key"
# Per key: the growth of the peak from few.log to keys.log over the growth of the distinct
# keys, less the mean length of a key's text (status, tab, URL), which any design holds.
KEY_BYTES=$(($(wc -c < "$DIR/keys.txt") - KEYS))  # the keys' text without the line ends
FEW=$(mawk -F'"' "$AWK_PROG" "$DIR/few.log" | wc -l)
per_key() {
  local keys few
  keys=$(peak "$LOGREPORT" "$DIR/keys.log" -o "$DIR/m.html" --threads 1 --set MaxListLength=0 "$@")
  few=$(peak "$LOGREPORT" "$DIR/few.log" -o "$DIR/m.html" --threads 1 --set MaxListLength=0 "$@")
  PER_KEY=$(awk -v a="$keys" -v b="$few" -v k="$KEYS" -v f="$FEW" -v t="$KEY_BYTES" \
    'BEGIN { printf "%.0f", (a - b) * 1024 / (k - f) - t / k }')
  RSS="$(mib "$keys") MiB against $(mib "$few") MiB with $FEW keys"
}
per_key
row "the same, peak memory per key beyond its text (\`--threads 1\`)" "default" "$RSS" "$PER_KEY B" "≤ 300 B" "$(verdict "$PER_KEY" "<=" 300)"
# shellcheck disable=SC2086
per_key $ALONE
row "" "PageErrors alone" "$RSS" "$PER_KEY B" "" ""

note "4 of 5: 8 gzip files against igzip -dc"
turns : "igzip -dc ${GZ[*]}" : "$LR ${GZ[*]} -o $DIR/gz.html" : "$LR ${GZ[*]} -o $DIR/gz-pe.html $ALONE"
IGZIP=${T[0]}
GZ_PEAK=$(peak "$LOGREPORT" "${GZ[@]}" -o "$DIR/m.html")
R=$(ratio "${T[1]}" "$IGZIP"); row "8 gzip files of 500k lines" "default" "${T[1]} s against $IGZIP s for \`igzip -dc\` of the same files; peak $(mib "$GZ_PEAK") MiB" "${R}×" "≤ 0.5×" "$(verdict "$R" "<=" 0.5)"
R=$(ratio "${T[2]}" "$IGZIP"); row "" "PageErrors alone" "${T[2]} s" "${R}×" "" ""

note "5 of 5: a log already counted, with --state"
# A state that has counted night.log, restored before each timed run, so that every run finds
# nothing new; against a run without a state over the same log.
"$LOGREPORT" -q --state "$DIR/counted.state" "$DIR/night.log" -o "$DIR/n.html"
"$LOGREPORT" -q --state "$DIR/counted-pe.state" "$DIR/night.log" -o "$DIR/n.html" $ALONE
turns : "$LR -q $DIR/night.log -o $DIR/n.html" \
  "cp $DIR/counted.state $DIR/s.state" "$LR -q --state $DIR/s.state $DIR/night.log -o $DIR/n.html" \
  : "$LR -q $DIR/night.log -o $DIR/n.html $ALONE" \
  "cp $DIR/counted-pe.state $DIR/s.state" "$LR -q --state $DIR/s.state $DIR/night.log -o $DIR/n.html $ALONE"
STATE_MB=$(awk -v s="$(stat -c %s "$DIR/counted.state")" 'BEGIN { printf "%.1f", s / 1e6 }')
STATE_PE_MB=$(awk -v s="$(stat -c %s "$DIR/counted-pe.state")" 'BEGIN { printf "%.1f", s / 1e6 }')
R=$(ratio "${T[1]}" "${T[0]}"); row "3M-line log already counted, \`--state\`" "default" "${T[1]} s against ${T[0]} s without a state; state $STATE_MB MB" "${R}×" "≤ 0.1×" "$(verdict "$R" "<=" 0.1)"
R=$(ratio "${T[3]}" "${T[2]}"); row "" "PageErrors alone" "${T[3]} s against ${T[2]} s; state $STATE_PE_MB MB" "${R}×" "" ""

echo "logreport of $(git -C "$ROOT" describe --always --dirty 2> /dev/null || echo "an unknown commit"), $(date -u +%Y-%m-%d)."
echo "Load average at the start: $LOAD_START, at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs); each time the median of $RUNS runs, the commands of a row taking turns."
echo
echo "| job | run | measured | ratio | target | |"
echo "|---|---|---|---:|---|---|"
printf '%s\n' "${ROWS[@]}"

# The same reports from one thread and from the default: the figures are of the same work.
"$LOGREPORT" "$DIR/keys.log" -o "$DIR/keys-1.html" --threads 1
"$LOGREPORT" "${GZ[@]}" -o "$DIR/gz-1.html" --threads 1
cmp -s <(masked "$DIR/keys.html") <(masked "$DIR/keys-1.html") || die "--threads 1 wrote another report of keys.log"
cmp -s <(masked "$DIR/gz.html") <(masked "$DIR/gz-1.html") || die "--threads 1 wrote another report of the gzip files"
echo
echo "Check: \`--threads 1\` and the default wrote the same reports of keys.log and of the gzip files."
