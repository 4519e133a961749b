#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Safe to run again: packages already present are skipped.
#   scripts/install-deps.sh            build and test packages
#   scripts/install-deps.sh --bench    also the tools the comparison benchmark runs
#   scripts/install-deps.sh --browser  also headless Chromium for the browser check, and npm, which
#                                      installs its test tools (axe-core, parse5) from
#                                      tests/browser/package-lock.json
set -euo pipefail

pkgs=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev
      libbenchmark-dev zlib1g-dev libisal-dev libxxhash-dev nettle-dev libmimalloc-dev
      tidy gawk mawk gzip time python3 python3-prometheus-client clang libclang-rt-14-dev lld
      clang-format clang-tidy
      dpkg-dev man-db groff-base bash-completion lintian systemd)
for a in "$@"; do
  case "$a" in
    --bench) pkgs+=(goaccess linux-perf isal) ;;
    # A nodejs package that carries npm itself conflicts with Debian's npm: ask for npm only
    # when there is no npm command yet.
    --browser) pkgs+=(chromium nodejs); command -v npm >/dev/null 2>&1 || pkgs+=(npm) ;;
    *) echo "install-deps: unknown option $a" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "install-deps: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
