#!/usr/bin/env bash
# Formats the C++ sources of the repository (every *.cpp and *.h git knows of) by .clang-format.
#   scripts/format.sh            rewrite the files that differ from their format
#   scripts/format.sh --check    change nothing; list the files that differ and fail if one does
#   scripts/format.sh FILE...    rewrite only these (--check FILE... checks only these)
# The layout is the one clang-format 14 gives (another version breaks some lines otherwise): the
# script uses clang-format-14, or clang-format when that is version 14, and exits 77 (the code
# ctest counts as skipped) when neither is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi

tool=""
if command -v clang-format-14 >/dev/null 2>&1; then
  tool=clang-format-14
elif command -v clang-format >/dev/null 2>&1 && clang-format --version | grep -q 'version 14\.'; then
  tool=clang-format
else
  echo "format: clang-format 14 is not installed (scripts/install-deps.sh installs it); nothing checked" >&2
  exit 77
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find app bench fuzz host include Plugins tests tools -name '*.cpp' -o -name '*.h' | sort)
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$tool" --style=file -i
  exit 0
fi

# clang-format --dry-run -Werror reports each place where a file differs from its format as
# "FILE:LINE:COL: error: code should be clang-formatted" and exits 1; one process takes many files
# (a process per file cost five times the processor time), and the names are taken from those
# lines.  A failure that names no file (one clang-format could not read) fails with its words.
status=0
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$jobs" "$tool" --style=file --dry-run -Werror 2>&1) || status=$?
differ=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "format: these files differ from .clang-format (scripts/format.sh FILE rewrites one):" >&2
  printf '%s\n' "$differ" | sed 's/^/  /' >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "format: $tool failed:" >&2
  printf '%s\n' "$report" | tail -n 20 >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
