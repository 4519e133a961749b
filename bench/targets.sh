#!/usr/bin/env bash
# The speed and memory targets of logreport, each as one ratio against a public tool, measured
# side by side in one run on logs generated for it.
#
#   bench/targets.sh [BUILD_DIR]          (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   RUNS        timed runs per command; the shortest is kept (default 5).  The machine is
#               shared, so the least disturbed run is the one that says most.
#   BENCH_TMP   where the temporary directory for the logs goes (default: $TMPDIR or /tmp);
#               about 2 GB, removed at the end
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
PLUGINS=$BUILD/lib/logreport/plugins  # to count the shipped plug-ins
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

DIR=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/logreport-targets.XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# The logs, each from a fixed seed: the same bytes on every run and machine.
note "generating the logs in $DIR"
"$LOGGEN" --lines 5000000 --format combined --seed 1 > "$DIR/big.log" &
# 1M lines of which 900k are each a distinct 404, and the same log without them for the
# baseline of the memory figure.
"$LOGGEN" --lines 1000000 --format combined --seed 2 --scanner 0 --unique-errors 900000 > "$DIR/keys.log" &
"$LOGGEN" --lines 1000000 --format combined --seed 2 --scanner 0 > "$DIR/few.log" &
GZ=()
for i in 1 2 3 4 5 6 7 8; do
  ("$LOGGEN" --lines 500000 --format combined --seed $((10 + i)) | gzip -6 -n > "$DIR/part$i.log.gz") &
  GZ+=("$DIR/part$i.log.gz")
done
wait

# The awk program of bench/compare.sh: the report's table, status above 200 counted per
# status and URL, most hits first.
# The first four targets are of PageErrors, the report they were set for; the fifth is what the
# other shipped plug-ins add to it.
ALONE="--sections PageErrors"

AWK_PROG='{ split($3, a, " "); s = a[1] + 0; if (s > 200) { split($2, r, " "); n[s "\t" r[2]]++ } }
END { for (k in n) print n[k] "\t" k }'

# pair A B: runs the command lines A and B (shell words) one after the other, RUNS times, and
# sets TA and TB to the shortest wall time of each, in seconds.  Taking turns lets both see the
# same load on a shared machine.
pair() {
  local i t0 t1 d
  TA="" TB=""
  for ((i = 0; i < RUNS; i++)); do
    t0=$EPOCHREALTIME
    eval "$1" > /dev/null 2> "$DIR/stderr" || { cat "$DIR/stderr" >&2; die "failed: $1"; }
    t1=$EPOCHREALTIME
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$TA" ] || awk -v d="$d" -v t="$TA" 'BEGIN { exit !(d < t) }'; then TA=$d; fi
    t0=$EPOCHREALTIME
    eval "$2" > /dev/null 2> "$DIR/stderr" || { cat "$DIR/stderr" >&2; die "failed: $2"; }
    t1=$EPOCHREALTIME
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$TB" ] || awk -v d="$d" -v t="$TB" 'BEGIN { exit !(d < t) }'; then TB=$d; fi
  done
}
# Peak RSS in KiB of one run, from GNU time -v.
peak() {
  "$GNUTIME" -v "$@" > /dev/null 2> "$DIR/verbose" || { cat "$DIR/verbose" >&2; die "failed: $*"; }
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$DIR/verbose"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? v <= l : v >= l; print ok ? "met" : "not met" }'; }
# The report without the lines that name the moment it was written and how long it took.
masked() { grep -v -e '<dt>Run time</dt>' -e 'Written by logreport on' "$1"; }

for f in "$DIR"/*.log "${GZ[@]}"; do cat "$f" > /dev/null; done  # a warm page cache for everyone

LR=$(printf '%q' "$LOGREPORT")
note "1 of 5: 5M lines against wc -l"
pair "wc -l $DIR/big.log" "$LR $DIR/big.log -o $DIR/big.html $ALONE"; WC=$TA; LR_BIG=$TB

note "2 of 5: 900k distinct keys against mawk"
pair "mawk -F'\"' '$AWK_PROG' $DIR/keys.log | sort -rn" "$LR $DIR/keys.log -o $DIR/keys.html --set MaxListLength=0 $ALONE"
MAWK=$TA; LR_KEYS=$TB

note "3 of 5: memory per key"
# Per key: the growth of the peak from few.log to keys.log over the growth of the distinct
# keys, less the mean length of a key's text (status, tab, URL), which any design holds.
RSS_KEYS=$(peak "$LOGREPORT" "$DIR/keys.log" -o "$DIR/m.html" --threads 1 --set MaxListLength=0 $ALONE)
RSS_FEW=$(peak "$LOGREPORT" "$DIR/few.log" -o "$DIR/m.html" --threads 1 --set MaxListLength=0 $ALONE)
mawk -F'"' "$AWK_PROG" "$DIR/keys.log" | cut -f2- > "$DIR/keys.txt"
KEYS=$(wc -l < "$DIR/keys.txt")
KEY_BYTES=$(($(wc -c < "$DIR/keys.txt") - KEYS))  # the keys' text without the line ends
FEW=$(mawk -F'"' "$AWK_PROG" "$DIR/few.log" | wc -l)
PER_KEY=$(awk -v a="$RSS_KEYS" -v b="$RSS_FEW" -v k="$KEYS" -v f="$FEW" -v t="$KEY_BYTES" \
  'BEGIN { printf "%.0f", (a - b) * 1024 / (k - f) - t / k }')

note "4 of 5: 8 gzip files against igzip -dc"
pair "igzip -dc ${GZ[*]}" "$LR ${GZ[*]} -o $DIR/gz.html $ALONE"; IGZIP=$TA; LR_GZ=$TB

note "5 of 5: every shipped plug-in against PageErrors alone"
SHIPPED=$(find "$PLUGINS" -maxdepth 1 -name '*.so' | wc -l)
pair "$LR $DIR/big.log -o $DIR/all.html" "$LR $DIR/big.log -o $DIR/alone.html $ALONE"
LR_ALL=$TA; LR_ALONE=$TB

R1=$(ratio "$LR_BIG" "$WC")
R2=$(ratio "$MAWK" "$LR_KEYS")
R4=$(ratio "$LR_GZ" "$IGZIP")
R5=$(ratio "$LR_ALL" "$LR_ALONE")

echo "logreport of $(git -C "$ROOT" describe --always --dirty 2> /dev/null || echo "an unknown commit"), $(date -u +%Y-%m-%d)."
echo "Load average before the last step: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs); each time the shortest of $RUNS runs, the two commands of a row taking turns."
echo
echo "| job | measured | ratio | target | |"
echo "|---|---|---:|---|---|"
echo "| 5M-line Combined log, default options, PageErrors (\`$ALONE\`) | $LR_BIG s against $WC s for \`wc -l\` | ${R1}× | ≤ 2.0× \`wc -l\` | $(verdict "$R1" "<=" 2.0) |"
echo "| 1M lines, $KEYS distinct error keys, every row, PageErrors | $LR_KEYS s against $MAWK s for the mawk one-liner | ${R2}× faster | ≥ 3× faster | $(verdict "$R2" ">=" 3) |"
echo "| the same, peak memory per key beyond its text (\`--threads 1\`) | $(awk -v k="$RSS_KEYS" 'BEGIN { printf "%.1f", k / 1024 }') MiB against $(awk -v k="$RSS_FEW" 'BEGIN { printf "%.1f", k / 1024 }') MiB with $FEW keys | $PER_KEY B | ≤ 300 B | $(verdict "$PER_KEY" "<=" 300) |"
echo "| 8 gzip files of 500k lines, PageErrors | $LR_GZ s against $IGZIP s for \`igzip -dc\` of the same files | ${R4}× | ≤ 0.5× | $(verdict "$R4" "<=" 0.5) |"
echo "| 5M lines, default options: the $SHIPPED shipped plug-ins against PageErrors alone | $LR_ALL s against $LR_ALONE s | ${R5}× | ≤ 1.5× | $(verdict "$R5" "<=" 1.5) |"

# The same reports from one thread and from the default: the figures are of the same work.
"$LOGREPORT" "$DIR/keys.log" -o "$DIR/keys-1.html" --set MaxListLength=0 --threads 1 $ALONE
"$LOGREPORT" "${GZ[@]}" -o "$DIR/gz-1.html" --threads 1 $ALONE
cmp -s <(masked "$DIR/keys.html") <(masked "$DIR/keys-1.html") || die "--threads 1 wrote another report of keys.log"
cmp -s <(masked "$DIR/gz.html") <(masked "$DIR/gz-1.html") || die "--threads 1 wrote another report of the gzip files"
echo
echo "Check: \`--threads 1\` and the default wrote the same reports of keys.log and of the gzip files."
