#!/usr/bin/env bash
# Builds and runs every test: the Release build (gcc), then the Debug build by clang with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, which also builds the libFuzzer
# targets and replays their corpora.  Name presets to run only those:
#   scripts/test.sh            both
#   scripts/test.sh default    the Release build only
# With CI=true in the environment, warnings are errors (LOGREPORT_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --browser

jobs=$(nproc 2>/dev/null || echo 2)
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan)
# In CI (CI=true) a warning in our code fails the build.
configure=()
[ "${CI:-}" = true ] && configure=(-DLOGREPORT_WERROR=ON)
for p in "${presets[@]}"; do
  echo "== $p build" >&2
  start=$SECONDS
  # build-asan made by gcc, as the sanitizer build was before it moved to clang: CMake would stop
  # once on the other compiler, so its cache goes first.
  if [ "$p" = asan ] && [ -f build-asan/CMakeCache.txt ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' build-asan/CMakeCache.txt; then
    rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles
  fi
  cmake --preset "$p" "${configure[@]}" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  echo "== $p built in $((SECONDS - start)) s" >&2
  start=$SECONDS
  ctest --preset "$p" -j "$jobs"
  echo "== $p tests ran in $((SECONDS - start)) s" >&2
done
