#!/usr/bin/env bash
# Builds logreport and writes report.html from the bundled sample logs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
build/bin/logreport --title "Sample site" samples/access.log samples/access.log.1.gz samples/iis-u_ex231114.log -o report.html
echo "wrote report.html" >&2
