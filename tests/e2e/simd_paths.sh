#!/usr/bin/env bash
# Every vector path gives the same bytes: each run of the table is made with
# VESTRAL_SIMD=sse2, avx2 and avx512 (a level the processor lacks is lowered
# to what it has, with a warning, so the run still compares), and every
# result file must equal the sse2 run's. The relationship matrices on a
# dataset without and with missing genotypes (2%: the pair counts from the
# bit sets, the population counts), every estimator --makecor offers, the
# standardised copy of --makenrm, the pair counts of --verbose, on 1 and 3
# threads; then the load tables and the binary export.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

# 230 samples x 700 variants: the rows cross the product's row units and
# column blocks, its tiles of six and four rows and the blocks of four
# values (700 = 4 * 175; the second set has 703 variants, three past them).
python3 -c '
import random
def make(name, n, m, miss, seed):
    rng = random.Random(seed)
    with open(name + ".fam", "w") as f:
        for i in range(n):
            f.write("F%d\tS%d\t0\t0\t%d\t%d\n" % (i, i, 1 + i % 2, 1 + rng.randrange(2)))
    with open(name + ".bim", "w") as f:
        for j in range(m):
            f.write("1\trs%d\t0\t%d\tA\tC\n" % (j, 1000 + j))
    codes = [0, 2, 3]
    with open(name + ".bed", "wb") as f:
        f.write(bytes([0x6c, 0x1b, 0x01]))
        for j in range(m):
            p = 0.02 + 0.48 * rng.random()
            row = bytearray((n + 3) // 4)
            for i in range(n):
                if rng.random() < miss:
                    c = 1
                else:
                    c = codes[(rng.random() < p) + (rng.random() < p)]
                row[i // 4] |= c << (2 * (i % 4))
            f.write(bytes(row))
make("full", 230, 700, 0.0, 5)
make("miss", 230, 703, 0.02, 6)
' || fail "making the fixtures"

# name:options (the input included)
runs=(
	"full_t1:--bed full.bed --makecor --thread 1"
	"full_t3:--bed full.bed --makecor --thread 3"
	"miss_t1:--bed miss.bed --makecor --cordiag1 --verbose --thread 1"
	"miss_t3:--bed miss.bed --makecor --cordiag1 --verbose --thread 3"
	"nrm_t1:--bed miss.bed --makecor --makenrm --verbose --thread 1"
	"nrm_t3:--bed miss.bed --makecor --makenrm --thread 3"
	"gcta:--bed miss.bed --makecor gcta --thread 3"
	"ibs:--bed miss.bed --makecor --ibs --thread 3"
	"pearson:--bed miss.bed --makecor --corpearson --thread 3"
	"ktau_full:--bed full.bed --makecor --ktau --thread 3"
	"ktau:--bed miss.bed --makecor --ktau --thread 3"
	"empktau:--bed miss.bed --makecor --empktau --thread 3"
	"medcor:--bed miss.bed --makecor --medcor --thread 3"
	"blue:--bed miss.bed --freq blue --thread 3"
	"load_miss:--bed miss.bed --freq --hwe all --miss --makebed --thread 3"
	"load_sim:--bfile $data/plink/sim --freq all --hwe all --miss --makebed --thread 1"
)
levels="sse2 avx2 avx512"
for entry in "${runs[@]}"; do
	name=${entry%%:*}
	opts=${entry#*:}
	for lv in $levels; do
		mkdir -p "$name.$lv"
		# shellcheck disable=SC2086
		VESTRAL_SIMD=$lv "$bin" $opts --seed 7 --out "$name.$lv/res" > "$name.$lv.err" 2>&1 ||
			{ cat "$name.$lv.err" >&2; fail "$name with VESTRAL_SIMD=$lv: exit status"; }
	done
	n=0
	for f in "$name.sse2"/res.*; do
		base=$(basename "$f")
		[ "$base" = res.log ] && continue
		for lv in avx2 avx512; do
			cmp -s "$f" "$name.$lv/$base" || fail "$name: $base differs between sse2 and $lv"
		done
		n=$((n + 1))
	done
	[ $n -ge 1 ] || fail "$name: no result file compared"
done
# The runs above wrote what they were asked for
[ -s miss_t1.sse2/res.empi.corN ] || fail "--verbose wrote no pair counts"
[ -s load_miss.sse2/res.bed ] && [ -s load_sim.sse2/res.all.hwe ] || fail "a load table is missing"
[ "$(wc -l < full_t1.sse2/res.empi.cor)" -eq 231 ] || fail "full_t1 rows"
exit 0
