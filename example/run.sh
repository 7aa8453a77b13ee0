#!/usr/bin/env bash
# Runs the bundled example with the given vestral binary.
set -euo pipefail
bin=${1:-../build/vestral}
cd "$(dirname "$0")"
"$bin" --version
"$bin" --out example_run
echo "Example finished; see example_run.log"
