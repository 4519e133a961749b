#!/usr/bin/env bash
# Fails when a function of app/, host/ or Plugins/ is longer than 100 lines.
#   scripts/check-function-size.sh [BUILD_DIR]   (default build; it needs compile_commands.json)
# clang-tidy's readability-function-size counts a function's lines from the line of the opening
# brace of its body to the line of its closing brace, not counting the first: the lines between
# the braces, blank lines and comments included, plus the closing brace's line. A function over
# 100 of them is reported with its place; a lambda counts in the function that holds it. The
# headers of those directories are checked through the sources that include them. The compiler's
# own warnings are off (-w): they are the build's business, and -Werror would make them errors.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
limit=100

tidy=""
for t in clang-tidy-14 clang-tidy; do
  if command -v "$t" >/dev/null 2>&1; then
    tidy=$t
    break
  fi
done
if [ -z "$tidy" ]; then
  echo "check-function-size: clang-tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-function-size: no $build/compile_commands.json; configure the build first (cmake --preset default)" >&2
  exit 1
fi

mapfile -t sources < <(git ls-files -- 'app/*.cpp' 'host/*.cpp' 'Plugins/*.cpp')
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
config="{CheckOptions: [{key: readability-function-size.LineThreshold, value: $limit}]}"
out=$(printf '%s\0' "${sources[@]}" | xargs -0 -n 4 -P "$jobs" "$tidy" -p "$build" --quiet \
        --checks='-*,readability-function-size' --config="$config" --extra-arg=-w \
        --header-filter="$PWD/(app|host|Plugins)/" 2>&1) || {
  printf '%s\n' "$out" >&2
  echo "check-function-size: clang-tidy failed" >&2
  exit 1
}
# A warning names the function, the note at the same place gives its lines; the two are joined
# by place, since the output of parallel runs may interleave. A function of a header is met once
# per source that includes it: each place is listed once.
found=$(printf '%s\n' "$out" | sed "s|^$PWD/||" | awk '
  match($0, /^[^ ]+:[0-9]+:[0-9]+: warning: function .* exceeds/) {
    split($0, W, ": warning: function "); sub(/ exceeds.*/, "", W[2]); Name[W[1]] = W[2] }
  match($0, /^[^ ]+:[0-9]+:[0-9]+: note: [0-9]+ lines/) {
    split($0, N, ": note: "); split(N[2], C, " "); Lines[N[1]] = C[1] }
  END { for (P in Lines) print P ": " Name[P] ", " Lines[P] " lines" }' | sort -u)
if [ -n "$found" ]; then
  echo "check-function-size: functions over $limit lines (split them into steps):" >&2
  printf '%s\n' "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-function-size: no function of app/, host/ or Plugins/ is over $limit lines (${#sources[@]} sources)"
