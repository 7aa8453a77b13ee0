#!/usr/bin/env bash
# Runs the bundled example with the given vestral binary (default: the build
# folder next to this one): prints the version, then makes a run without a
# dataset whose log is example_run.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/vestral}")
cd "$here"
"$bin" --version
"$bin" --out example_run
echo "Example finished; see $here/example_run.log"
