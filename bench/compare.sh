#!/usr/bin/env bash
# Whole-program throughput and memory of logreport next to other tools, on generated logs.
#
#   bench/compare.sh [BUILD_DIR]          (default: build; needs bin/loggen and bin/logreport)
#
# Environment:
#   BENCH_DIR   where the generated logs go (default: build/bench-data); kept between runs and
#               only made again when missing, so a second run starts at once
#   RUNS        timed runs per figure, the median is shown (default 5)
#   LINES       lines of the main log (default 1000000); BIG_LINES of the big one (default 10x)
#   KEYS        distinct error keys of the memory log (default 1000000)
#   BIG_TOOLS   1 (default) also times wc and the awks on the big log; 0 only logreport
#   BIG_GOACCESS 1 also times GoAccess on the big log (default 0: it takes minutes there)
#
# Every log is made by loggen with a fixed seed, so the data are the same on every run and
# machine.  The page cache is warm: each log is read once, untimed, before its timings.
# Peak RSS comes from GNU time (/usr/bin/time), seconds from the wall clock around it.  The
# output is markdown: the tables go into docs/PERFORMANCE.md as they are printed; progress
# notes go to standard error.
set -euo pipefail
export LC_ALL=C  # byte semantics for awk, sort and wc, as logreport has

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench-data}
RUNS=${RUNS:-5}
LINES=${LINES:-1000000}
BIG_LINES=${BIG_LINES:-$((LINES * 10))}
KEYS=${KEYS:-1000000}
BIG_TOOLS=${BIG_TOOLS:-1}
BIG_GOACCESS=${BIG_GOACCESS:-0}
LOGGEN=$BUILD/bin/loggen
LOGREPORT=$BUILD/bin/logreport
GNUTIME=/usr/bin/time

die() { echo "compare.sh: $*" >&2; exit 1; }
note() { echo "compare.sh: $*" >&2; }
have() { command -v "$1" >/dev/null 2>&1; }

[ -x "$LOGGEN" ] || die "no $LOGGEN: build the project first (cmake --build $BUILD)"
[ -x "$LOGREPORT" ] || die "no $LOGREPORT: build the project first"
[ -x "$GNUTIME" ] || die "no GNU time at $GNUTIME (Debian package 'time')"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"

mkdir -p "$BENCH_DIR/out"
OUT=$BENCH_DIR/out
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
START=$SECONDS

# make NAME LOGGEN-ARGS...: the log $BENCH_DIR/NAME, made once; a stamp of the arguments
# beside it makes a change of arguments or of loggen's output remake it.
make_log() {
  local name=$1; shift
  local file=$BENCH_DIR/$name stamp="$BENCH_DIR/$name.args"
  local want
  want="$* $(sha256sum "$LOGGEN" | cut -c1-16)"
  if [ ! -f "$file" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    note "generating $name ($*)"
    "$LOGGEN" "$@" > "$file.tmp"
    mv "$file.tmp" "$file"
    echo "$want" > "$stamp"
  fi
}

make_log main.log --lines "$LINES" --format combined --seed 1
make_log big.log --lines "$BIG_LINES" --format combined --seed 1
# Memory logs: all of the same line count, so that only the number of distinct keys differs.
# few-keys has no scanner share: its keys are the site's error pages only.
make_log few-keys.log --lines "$KEYS" --format combined --seed 2 --scanner 0
KEY_SIZES=$(printf '%s\n' 10000 100000 "$KEYS" | awk -v m="$KEYS" '$1 <= m' | sort -nu)
for k in $KEY_SIZES; do
  make_log "keys-$k.log" --lines "$KEYS" --format combined --seed 2 --scanner 0 --unique-errors "$k"
done
if [ ! -f "$BENCH_DIR/main.log.gz" ] || [ "$BENCH_DIR/main.log.gz" -ot "$BENCH_DIR/main.log" ]; then
  note "compressing main.log (gzip -6)"
  gzip -6 -n -c "$BENCH_DIR/main.log" > "$BENCH_DIR/main.log.gz.tmp"
  mv "$BENCH_DIR/main.log.gz.tmp" "$BENCH_DIR/main.log.gz"
fi

# The table both awks compute: status above 200 counted per status and URL, most hits first.
# In a Combined line split on '"', field 2 is the request and field 3 starts with the status.
AWK_PROG='{ split($3, a, " "); s = a[1] + 0; if (s > 200) { split($2, r, " "); n[s "\t" r[2]]++ } }
END { for (k in n) print n[k] "\t" k }'

warm() { cat "$1" > /dev/null; }

# timed CMD...: runs CMD RUNS times and sets T (median seconds) and M (median peak RSS, KiB).
# Output of CMD goes to $SCRATCH/stdout, its errors to $SCRATCH/stderr (kept from the last run).
# GNU time gives the peak RSS; the seconds are the wall clock around it from bash's
# EPOCHREALTIME, because GNU time's %e has 10 ms steps, too coarse for wc -l on 1M lines.
timed() {
  local i t0 t1 ts=() ms=()
  for ((i = 0; i < RUNS; i++)); do
    t0=$EPOCHREALTIME
    if ! "$GNUTIME" -f '%e %M' -o "$SCRATCH/time" "$@" > "$SCRATCH/stdout" 2> "$SCRATCH/stderr"; then
      cat "$SCRATCH/stderr" >&2
      die "failed: $*"
    fi
    t1=$EPOCHREALTIME
    ts+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    ms+=("$(awk 'END { print $2 }' "$SCRATCH/time")")
  done
  T=$(median "${ts[@]}")
  M=$(median "${ms[@]}")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Peak RSS in KiB of one run, as GNU time -v reports it.
peak_rss() {
  "$GNUTIME" -v "$@" 2> "$SCRATCH/verbose" > /dev/null || { cat "$SCRATCH/verbose" >&2; die "failed: $*"; }
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$SCRATCH/verbose"
}

size_of() { stat -c %s "$1"; }
mbps() { awk -v b="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", b / t / 1e6; else print "-" }'; }
ratio() { awk -v a="$1" -v b="${2:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Distinct keys of a log: the rows of the awk table, from whichever awk there is.
AWK=$(command -v mawk || command -v gawk || command -v awk) || die "no awk"
distinct_keys() { "$AWK" -F'"' "$AWK_PROG" "$1" | wc -l; }

# Tool rows for one log: name and command; commands that need a missing tool are skipped.
TOOLS=()
add_tool() { TOOLS+=("$1"$'\x1f'"$2"); }
add_tool "wc -l" "wc -l @LOG@"
if have mawk; then add_tool "mawk" "mawk -F'\"' '$AWK_PROG' @LOG@ | sort -rn > $OUT/mawk-@NAME@.txt"
else note "mawk not installed: skipped"; fi
if have gawk; then add_tool "gawk" "gawk -F'\"' '$AWK_PROG' @LOG@ | sort -rn > $OUT/gawk-@NAME@.txt"
else note "gawk not installed: skipped"; fi
if have goaccess; then
  add_tool "GoAccess" "goaccess @LOG@ --log-format=COMBINED --no-global-config --no-progress -o $OUT/goaccess-@NAME@.html"
else note "goaccess not installed: skipped (scripts/install-deps.sh --bench)"; fi
add_tool "logreport --threads 1" "$LOGREPORT @LOG@ -o $OUT/report-1-@NAME@.html --threads 1 --set MaxListLength=0"
add_tool "logreport" "$LOGREPORT @LOG@ -o $OUT/report-@NAME@.html --set MaxListLength=0"

# table LOG: one markdown table of every tool on LOG; sets SECS[name LOG] for later lines.
declare -A SECS
table() {
  local log=$1 bytes lines tool name cmd names=() secs=() rss=() wc_t="" mawk_t="" i
  bytes=$(size_of "$log")
  lines=$(wc -l < "$log")
  # Outputs of an earlier run must not stand in for a tool skipped in this one.
  rm -f "$OUT"/{mawk,gawk}-"$(basename "$log")".txt "$OUT"/report{,-1}-"$(basename "$log")".html
  warm "$log"
  for tool in "${TOOLS[@]}"; do
    name=${tool%%$'\x1f'*}
    cmd=${tool#*$'\x1f'}
    cmd=${cmd//@LOG@/$log}
    cmd=${cmd//@NAME@/$(basename "$log")}
    note "timing $name on $(basename "$log")"
    timed sh -c "$cmd"
    names+=("$name"); secs+=("$T"); rss+=("$M")
    SECS["$name $(basename "$log")"]=$T
    [ "$name" = "wc -l" ] && wc_t=$T
    [ "$name" = "mawk" ] && mawk_t=$T
  done
  echo
  echo "$(basename "$log"): $lines lines, $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB, median of $RUNS runs"
  echo
  echo "| tool | seconds | MB/s | × mawk's time | × wc -l's time | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  for i in "${!names[@]}"; do
    echo "| ${names[$i]} | ${secs[$i]} | $(mbps "$bytes" "${secs[$i]}") | $(ratio "${secs[$i]}" "$mawk_t") | $(ratio "${secs[$i]}" "$wc_t") | $(mib "${rss[$i]}") |"
  done
}

echo "logreport of $(git -C "$ROOT" describe --always --dirty 2> /dev/null || echo "an unknown commit"), $(date -u +%Y-%m-%d)."
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
echo
echo "## Throughput"
table "$BENCH_DIR/main.log"
# Rows of a report as "hits TAB status TAB URL", sorted, with the HTML escapes undone.
report_rows() {
  sed -n "s|^<tr><th scope=\"row\">[0-9]*</th><td>\([0-9]*\) -  <a href='[^']*'>\(.*\)</a></td><td class=\"num\">\([0-9]*\)</td>.*|\3\t\1\t\2|p" "$1" |
    sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&amp;/\&/g' | sort
}

# The comparison is only fair when every tool computed the same table: the awks' tables and
# both logreport reports must hold the same rows.
check_same() {
  local name=$1 ref=$SCRATCH/ref f who="mawk"
  [ -f "$OUT/mawk-$name.txt" ] || { note "no mawk table of $name: its outputs are not checked"; return 0; }
  sort "$OUT/mawk-$name.txt" > "$ref"
  if [ -f "$OUT/gawk-$name.txt" ]; then
    cmp -s "$ref" <(sort "$OUT/gawk-$name.txt") || die "mawk and gawk tables of $name differ"
    who="$who, gawk"
  fi
  for f in "$OUT/report-1-$name.html" "$OUT/report-$name.html"; do
    cmp -s "$ref" <(report_rows "$f") || die "$(basename "$f") and mawk's table of $name differ"
  done
  echo
  echo "Check: $who and both logreport runs found the same $(wc -l < "$ref") rows (status, URL, hits) in $name."
}
check_same main.log

# GoAccess takes minutes on the big log; it is left out there unless asked for.
BIG=()
for tool in "${TOOLS[@]}"; do
  name=${tool%%$'\x1f'*}
  case "$name" in
    GoAccess) [ "$BIG_GOACCESS" = 1 ] && BIG+=("$tool") || note "GoAccess left out on big.log (BIG_GOACCESS=1 times it)" ;;
    logreport*) BIG+=("$tool") ;;
    *) [ "$BIG_TOOLS" = 1 ] && BIG+=("$tool") ;;
  esac
done
TOOLS=("${BIG[@]}")
table "$BENCH_DIR/big.log"
check_same big.log

echo
echo "## Linearity ($LINES → $BIG_LINES lines; 10.0 is linear)"
echo
echo "| tool | seconds, $LINES lines | seconds, $BIG_LINES lines | ratio |"
echo "|---|---:|---:|---:|"
for tool in "${TOOLS[@]}"; do
  name=${tool%%$'\x1f'*}
  a=${SECS["$name main.log"]:-}
  b=${SECS["$name big.log"]:-}
  [ -n "$a" ] && [ -n "$b" ] && echo "| $name | $a | $b | $(ratio "$b" "$a") |"
done

echo
echo "## gzip input ($(basename "$BENCH_DIR")/main.log.gz, gzip -6, median of $RUNS runs)"
echo
GZ=$BENCH_DIR/main.log.gz
warm "$GZ"
PLAIN_BYTES=$(size_of "$BENCH_DIR/main.log")
echo "| command | seconds | MB/s of log text |"
echo "|---|---:|---:|"
if have igzip; then
  timed sh -c "igzip -dc $GZ > /dev/null"
  echo "| igzip -dc > /dev/null (ISA-L, the inflate logreport uses) | $T | $(mbps "$PLAIN_BYTES" "$T") |"
else
  note "igzip not installed (Debian package isal): its line is skipped"
fi
timed sh -c "zcat $GZ > /dev/null"
echo "| zcat > /dev/null (zlib) | $T | $(mbps "$PLAIN_BYTES" "$T") |"
timed "$LOGREPORT" "$GZ" -o "$OUT/report-gz.html" --threads 1 --set MaxListLength=0
echo "| logreport --threads 1 | $T | $(mbps "$PLAIN_BYTES" "$T") |"
timed "$LOGREPORT" "$GZ" -o "$OUT/report-gz.html" --set MaxListLength=0
echo "| logreport | $T | $(mbps "$PLAIN_BYTES" "$T") |"

echo
echo "## Memory by distinct error keys ($KEYS-line logs, one run each)"
echo
echo "Peak RSS is GNU time -v's \"Maximum resident set size\".  Every log below has the same"
echo "$KEYS lines, so reading buffers and threads cost the same in each; what grows is the count"
echo "table and the report built from it.  Per key, from the --threads 1 runs: (RSS − RSS of"
echo "few-keys.log) / (its distinct keys − few-keys.log's), then less the mean length of the key"
echo "text (status, tab, URL): the bytes each key costs beyond its own characters."
echo
FEW_LOG=$BENCH_DIR/few-keys.log
warm "$FEW_LOG"
FEW_KEYS=$(distinct_keys "$FEW_LOG")
FEW_RSS=$(peak_rss "$LOGREPORT" "$FEW_LOG" -o "$OUT/report-mem.html" --set MaxListLength=0 --threads 1)
FEW_RSS_N=$(peak_rss "$LOGREPORT" "$FEW_LOG" -o "$OUT/report-mem.html" --set MaxListLength=0)
echo "| log | distinct keys | mean key bytes | peak RSS MiB, --threads 1 | peak RSS MiB, default threads | bytes per key over few-keys | beyond the key's text |"
echo "|---|---:|---:|---:|---:|---:|---:|"
echo "| few-keys.log | $FEW_KEYS | - | $(mib "$FEW_RSS") | $(mib "$FEW_RSS_N") | - | - |"
for k in $KEY_SIZES; do
  log=$BENCH_DIR/keys-$k.log
  warm "$log"
  keys=$(distinct_keys "$log")
  keylen=$("$AWK" -F'"' "$AWK_PROG" "$log" | awk -F'\t' '{ n += length($2) + 1 + length($3) } END { printf "%.1f", n / NR }')
  rss=$(peak_rss "$LOGREPORT" "$log" -o "$OUT/report-mem.html" --set MaxListLength=0 --threads 1)
  rss_n=$(peak_rss "$LOGREPORT" "$log" -o "$OUT/report-mem.html" --set MaxListLength=0)
  per=$(awk -v r="$rss" -v f="$FEW_RSS" -v k="$keys" -v fk="$FEW_KEYS" 'BEGIN { printf "%.0f", (r - f) * 1024 / (k - fk) }')
  beyond=$(awk -v p="$per" -v l="$keylen" 'BEGIN { printf "%.0f", p - l }')
  echo "| keys-$k.log | $keys | $keylen | $(mib "$rss") | $(mib "$rss_n") | $per | $beyond |"
done

echo
echo "## Report time with $KEYS distinct keys (LOGREPORT_TIMES=1, median of $RUNS runs)"
echo
KEYS_LOG=$BENCH_DIR/keys-$KEYS.log
rs=() ins=()
for ((i = 0; i < RUNS; i++)); do
  LOGREPORT_TIMES=1 "$LOGREPORT" "$KEYS_LOG" -o "$OUT/report-keys.html" --set MaxListLength=0 2> "$SCRATCH/phases" > /dev/null
  rs+=("$(awk '$2 == "report" { print $3 }' "$SCRATCH/phases")")
  ins+=("$(awk '$2 == "inputs" { print $3 }' "$SCRATCH/phases")")
done
echo "| phase | ms |"
echo "|---|---:|"
echo "| inputs (read, parse, count) | $(median "${ins[@]}") |"
echo "| report (sort, HTML of every row) | $(median "${rs[@]}") |"
echo
echo "Report size: $(awk -v b="$(size_of "$OUT/report-keys.html")" 'BEGIN { printf "%.0f", b / 1e6 }') MB for $KEYS rows."

echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
note "done in $((SECONDS - START)) s"
