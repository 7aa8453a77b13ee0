#!/usr/bin/env bash
# Runs the bundled example with the given vestral binary (default: the build
# folder next to this one): prints the version, then loads the small PLINK
# binary dataset in data/ (13 samples, 40 variants made with plink1.9
# --dummy) and writes its allele frequencies, Hardy-Weinberg tests and
# call-rate tables under the prefix example_run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/vestral}")
cd "$here"
"$bin" --version
"$bin" --bfile data/dummy --freq --hwe all --miss --seed 1 --out example_run
echo "Example finished; see $here/example_run.log and the example_run.* tables"
