#!/usr/bin/env bash
# Builds the libFuzzer binaries in the sanitizer build (the preset asan, clang, in build-asan) and
# runs each fuzz target for a bounded number of inputs, as many targets at once as there are
# cores, starting from the committed corpus, which it only reads.  A crash or a broken invariant
# fails the script; the input is left in build-asan/fuzz/artifacts/.
#   fuzz/run-short.sh [RUNS]     RUNS inputs per target (default 20000; a target declared with
#                                RUNS_SHARE N in fuzz/CMakeLists.txt gets RUNS/N)
# The targets are those fuzz/CMakeLists.txt declares, as it lists them in build-asan/fuzz/targets.txt.
# After scripts/test.sh asan the binaries are built already (ctest replays their corpora there).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20000}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-short: clang++ not found; the fuzz targets need clang's libFuzzer" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
# In CI (CI=true) a warning of clang in our code fails the build, as scripts/test.sh builds it;
# otherwise the build keeps what it was configured with.
configure=()
[ "${CI:-}" = true ] && configure=(-DLOGREPORT_WERROR=ON)
# (build-asan made by gcc, as the sanitizer build was before: its cache goes first.)
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' build-asan/CMakeCache.txt; then
  rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles
fi
cmake --preset asan "${configure[@]}" >/dev/null
cmake --build --preset asan -j "$jobs" --target fuzzers

out=build-asan/fuzz
mkdir -p "$out/artifacts"

# One target's run; its exit status is the run's.  libFuzzer runs on one thread, so as many
# targets run at once as there are cores.
run_one() {
  local t=$1 share=$2
  # New inputs go to a scratch corpus; the committed one is read as a second corpus only.
  local scratch="$out/run-short/$t"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  local log="$out/run-short/$t.log"
  local start
  start=$(date +%s)
  if "$out/fuzz_$t" -runs="$(( runs / share ))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$out/artifacts/$t-" "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "run-short: $t: $(grep -o 'Done [0-9]* runs' "$log" | tail -1) in $(( $(date +%s) - start ))s"
  else
    echo "run-short: $t FAILED; log $log, input in $out/artifacts/" >&2
    grep -E 'invariant broken|ERROR:|runtime error|SUMMARY' "$log" | head -5 >&2 || true
    return 1
  fi
}

passed=0
failed=0
running=0
collect() {
  if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  running=$((running - 1))
}
while read -r t share; do
  [ -n "$t" ] || continue
  [ "$running" -lt "$jobs" ] || collect
  run_one "$t" "$share" </dev/null &
  running=$((running + 1))
done < "$out/targets.txt"
while [ "$running" -gt 0 ]; do collect; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
