#!/usr/bin/env bash
# The same --seed gives byte-identical result files with --thread 1 and
# --thread 8 (lowered to the processors there are): the load, the frequency
# and Hardy-Weinberg passes on the pool, the call-rate tables, the dataset
# lists and the family structure, on the PLINK fixtures of tests/data/plink;
# then the binary export, the weight table and the gene-set files, and the
# text readers on tests/data/plink_text.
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
# The exports, the weights, the gene sets and the text readers (the PED
# and LGEN conversion runs on the pool)
printf 'GA snp0\nGA snp1\nGB snp2\nGB snp3\nGC snp5 \nGC snp8\n' > genes.txt
printf 'P1 GA GB\nP2 GB GC\n' > sets.txt
txt="$data/plink_text"
for run in "bed:--bfile $data/plink/dummy --makebed --makeweight --set genes.txt --geneset sets.txt" \
	"ped:--ped $txt/ref.ped --miss --freq --listvariant" \
	"lgen:--lgen $txt/shuf.lgen --map $txt/ref.map --fam $txt/ref.fam --miss --freq --listvariant" \
	"tped:--tped $txt/ref.tped --miss --freq --listvariant"; do
	name=${run%%:*}
	for t in 1 8; do
		mkdir -p "$name.$t"
		# shellcheck disable=SC2086
		"$bin" ${run#*:} --seed 11 --thread $t --out "$name.$t/res" 2>/dev/null ||
			fail "$name with --thread $t failed"
	done
	n=0
	for f in "$name.1"/res.*; do
		base=$(basename "$f")
		[ "$base" = res.log ] && continue
		cmp -s "$f" "$name.8/$base" || fail "$name: $base differs between 1 and 8 threads"
		n=$((n + 1))
	done
	[ $n -ge 3 ] || fail "$name: only $n result files compared"
done
exit 0
