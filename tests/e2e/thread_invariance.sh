#!/usr/bin/env bash
# The same --seed gives byte-identical result files with --thread 1 and
# --thread 8 (lowered to the processors there are): the load, the frequency
# and Hardy-Weinberg passes on the pool, the call-rate tables, the dataset
# lists and the family structure, on the PLINK fixtures of tests/data/plink.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

for set in dummy sim; do
	for t in 1 8; do
		mkdir -p "$set.$t"
		"$bin" --bfile "$data/plink/$set" --freq all --hwe all --miss --listvariant \
			--listsample --listfounder --makepheno --seed 11 --thread $t \
			--out "$set.$t/res" 2>/dev/null || fail "$set with --thread $t failed"
	done
	n=0
	for f in "$set.1"/res.*; do
		name=$(basename "$f")
		[ "$name" = res.log ] && continue
		cmp -s "$f" "$set.8/$name" || fail "$set: $name differs between 1 and 8 threads"
		n=$((n + 1))
	done
	[ $n -ge 8 ] || fail "$set: only $n result files compared"
done
exit 0
