#!/usr/bin/env bash
# Regenerates the sample logs from the project's deterministic generator:
#   samples/make-samples.sh [PATH-TO-loggen]
# access.log is today's Combined log, access.log.1.gz yesterday's rotated and gzipped one,
# iis-u_ex231114.log a W3C extended log as IIS writes it (CRLF line ends).
set -euo pipefail
cd "$(dirname "$0")"
gen=${1:-../build/bin/loggen}
"$gen" --lines 2000 --seed 7 > access.log
"$gen" --lines 1500 --seed 6 | gzip -n -9 > access.log.1.gz
"$gen" --lines 300 --seed 5 --format w3c --crlf > iis-u_ex231114.log
