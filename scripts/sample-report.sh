#!/usr/bin/env bash
# Builds logreport and writes report.html from the bundled sample logs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
# Only the program and its plug-ins (the program's target depends on every plug-in), not the
# tests and benchmarks that the whole build makes.
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target logreport
build/bin/logreport --title "Sample site" samples/access.log samples/access.log.1.gz samples/iis-u_ex231114.log -o report.html
echo "wrote report.html" >&2
