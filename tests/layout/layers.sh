#!/usr/bin/env bash
# The source tree is layered, bottom to top:
#   0 core      messages, errors, options, threads, logging, byte streams
#   1 utils     linear algebra, statistics and general helpers
#   2 dataset   the genotype dataset (cIO), its QC and its tables
#   3 input, output   file formats read and written
#   4 analyses  the analyses
#   5 app       start-up and the analysis driver
# A file may include headers of its own layer or of a layer below it, never
# one above. This check lists every include that points up and fails if there
# is one; it also fails on a folder that has no layer yet.
#   tests/layout/layers.sh [source root]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
find ./core ./utils ./dataset ./input ./output ./analyses ./app ./include \
	-type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z |
	xargs -0 awk -v includes="$(ls include)" '
	function layer(p) {
		sub(/^\.\//, "", p)
		sub(/^include\//, "", p)
		if (p ~ /^core\//) return 0
		if (p ~ /^utils\//) return 1
		if (p ~ /^dataset\//) return 2
		if (p ~ /^(input|output)\//) return 3
		if (p ~ /^analyses\//) return 4
		if (p ~ /^app\//) return 5
		return -1
	}
	BEGIN {
		n = split(includes, Sa, /[ \n]+/)
		for (i = 1; i <= n; i++)
			if (Sa[i] != "" && layer(Sa[i] "/") < 0) {
				print "include/" Sa[i] " has no layer: add it to tests/layout/layers.sh"
				bad = 1
			}
	}
	FNR == 1 {
		own = layer(FILENAME)
		if (own < 0) { print FILENAME ": no layer"; bad = 1 }
	}
	/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
		match($0, /"[^"]*"/)
		target = substr($0, RSTART + 1, RLENGTH - 2)
		to = layer(target)
		if (to > own) {
			print FILENAME ":" FNR " includes " target ", a higher layer"
			bad = 1
		}
	}
	END {
		if (!bad) print "every include points down or sideways"
		exit bad
	}'
