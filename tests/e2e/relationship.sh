#!/usr/bin/env bash
# Relationship matrices end to end on tests/data/corr/grm (20 unrelated
# samples, 310 variants, missing genotypes): the default matrix written by
# --makecor equals the plink1.9 reference (make_grm_ref.sh) to 1e-6 of its
# scale; "estimated.maf" of --freq blue equals the R recomputation
# (make_freq_ref.R); every file is byte-identical for --thread 1 and 8; the
# written layouts, the pedigree kinship's included, read back with --cor;
# --indep, --founderonly, the option conflicts and the layout switches
# without --makecor.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/corr/grm
ped=$(realpath "$2")/corr/ped
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
# run <prefix> <options...>: exit status in rc, the terminal text in shown
run() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" --bed "$data/grm" --seed 3 "$@" --out "$out" 2>err; rc=$?
	plain err > shown
}
has() { grep -qF -- "$1" shown || { cat shown >&2; fail "$2: lacks '$1'"; }; }
ok() { [ "$rc" -eq 0 ] || { cat shown >&2; fail "$1: exit status $rc"; }; }

# near <expected> <actual> <tolerance>: same shape, every number within
# tol * max(|expected|, 1)
near() {
	paste "$1" "$2" | awk -F'\t' -v tol="$3" '{
		n = 0; for (i = 1; i <= NF; i++) if ($i != "") c[++n] = $i
		h = n / 2
		if (h != int(h)) { print "line " NR ": " n " cells"; bad = 1; next }
		for (i = 1; i <= h; i++) {
			a = c[i] + 0; b = c[i + h] + 0
			d = a - b; if (d < 0) d = -d
			m = a < 0 ? -a : a; if (m < 1) m = 1
			if (d > tol * m) { print "line " NR " cell " i ": " c[i] " vs " c[i + h]; bad = 1 }
		}
	} END { exit bad }'
}

# Default matrix on 1 and 8 threads, square layout
for t in 1 8; do
	run t$t --makecor --thread "$t"
	ok "--makecor --thread $t"
	has "Export matrix [t$t.empi.cor] [20 * 20]" "--makecor"
done
cmp -s t1.empi.cor t8.empi.cor || fail "empi.cor differs between 1 and 8 threads"
head -1 t1.empi.cor | grep -q "^S0	S1	S2	" || fail "empi.cor header"
tail -n +2 t1.empi.cor > body
near "$data/grm.plink.rel" body 1e-6 || fail "empi.cor differs from the reference"

# A larger matrix (230 samples, 700 variants, 2% missing): the rows cross
# the blocks in which the product is cut and the file is written beside it
# on 3 and 8 threads. The same bytes as on 1 thread and as through the
# standardised copy of the dataset (--makenrm keeps it), with --cordiag1 and
# the pair counts of --verbose.
python3 -c '
import random
rng = random.Random(5)
n, m = 230, 700
with open("big.fam", "w") as f:
    for i in range(n):
        f.write("F%d\tS%d\t0\t0\t%d\t%d\n" % (i, i, 1 + i % 2, 1 + rng.randrange(2)))
with open("big.bim", "w") as f:
    for j in range(m):
        f.write("1\trs%d\t0\t%d\tA\tC\n" % (j, 1000 + j))
codes = [0, 2, 3]
with open("big.bed", "wb") as f:
    f.write(bytes([0x6c, 0x1b, 0x01]))
    for j in range(m):
        p = 0.1 + 0.4 * rng.random()
        row = bytearray((n + 3) // 4)
        for i in range(n):
            if rng.random() < 0.02:
                c = 1
            else:
                c = codes[(rng.random() < p) + (rng.random() < p)]
            row[i // 4] |= c << (2 * (i % 4))
        f.write(bytes(row))
' || fail "making big.bed"
for t in 1 3 8; do
	"$bin" --bed big.bed --makecor --cordiag1 --verbose --thread "$t" --out big$t > err 2>&1 ||
		{ cat err >&2; fail "big --thread $t"; }
done
"$bin" --bed big.bed --makecor --cordiag1 --verbose --makenrm --thread 1 --out bignrm > err 2>&1 ||
	{ cat err >&2; fail "big --makenrm"; }
for f in big3.empi.cor big8.empi.cor bignrm.empi.cor; do
	cmp -s big1.empi.cor "$f" || fail "$f differs from big1.empi.cor"
	cmp -s big1.empi.corN "${f%.cor}.corN" || fail "${f%.cor}.corN differs from big1.empi.corN"
done
[ "$(wc -l < big1.empi.cor)" -eq 231 ] || fail "big1.empi.cor rows"

# Relatedness-weighted frequencies against R
for t in 1 8; do
	run f$t --freq blue --thread "$t"
	ok "--freq blue --thread $t"
	has "Estimated MAF from sample relatedness is exported to [f$t.estimated.maf]" "--freq blue"
done
cmp -s f1.estimated.maf f8.estimated.maf || fail "estimated.maf differs between 1 and 8 threads"
head -1 f1.estimated.maf | grep -qx "CHR	SNP	MAJOR	MINOR	pHat	pObs" || fail "estimated.maf header"
tail -n +2 f1.estimated.maf | cut -f5,6 > maf
cut -f2,3 "$data/grm.estimated.maf.ref" > maf.ref
near maf.ref maf 1e-5 || fail "estimated.maf differs from R"
[ "$(tail -n +2 f1.estimated.maf | cut -f2 | tr '\n' ' ')" = "$(cut -f1 "$data/grm.estimated.maf.ref" | tr '\n' ' ')" ] ||
	fail "estimated.maf variant order"

# Every layout on 1 and 8 threads: the same bytes
for lay in pair epacts gcta rvtests; do
	for t in 1 8; do
		run "$lay$t" --makecor "$lay" --thread "$t"
		ok "--makecor $lay --thread $t"
	done
	for f in "$lay"1.*; do
		case $f in *.log) continue ;; esac
		cmp -s "$f" "$lay"8."${f#"$lay"1.}" || fail "$f differs between 1 and 8 threads"
	done
done
[ -s pair1.empi.cor ] && [ -s epacts1.kin ] && [ -s gcta1.grm.bin ] && [ -s gcta1.grm.N ] &&
	[ -s gcta1.grm.id ] && [ -s rvtests1.empi.cor ] || fail "a layout's file is missing"

# Every written layout reads back with --cor to the same matrix ("alt.cor",
# "%g" cells). Fault prevented: the paired file of --makecor pair (header
# "IID1 IID2 CORR N") was read as a square one and refused ("Value [S0] in
# column [1] of line [2] ... is not a number"), and the rvtests one (FID and
# IID before each row) likewise
tail -n +2 t1.empi.cor > sq.body
for src in t1.empi.cor pair1.empi.cor rvtests1.empi.cor epacts1.kin gcta1.grm; do
	run "back_${src%%.*}" --cor "$src" --makecor
	ok "--cor $src"
	has "Pre-calculated correlation loaded" "--cor $src"
	tail -n +2 "back_${src%%.*}.alt.cor" > back.body
	near sq.body back.body 1e-5 || fail "--cor $src does not give the matrix back"
done

# Every estimator gives the same bytes on 1 and 8 threads
for est in --ibs --corpearson --ktau --empktau --medcor; do
	for t in 1 8; do
		run "e$t" --makecor "$est" --thread "$t"
		ok "--makecor $est --thread $t"
	done
	f=$(cd . && ls e1.*.cor)
	cmp -s "$f" "e8.${f#e1.}" || fail "$est: $f differs between 1 and 8 threads"
	rm -f e1.* e8.*
done

# Pedigree kinship (kin.ped: a family of four, three generations with an
# in-law, one sample alone): the square file, and both kinship layouts read
# back with --cor
kin() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" --ped "$ped/kin.ped" --map "$ped/kin.map" --seed 3 "$@" --out "$out" 2>err; rc=$?
	plain err > shown
}
kin k --kinship --makecor
ok "--kinship --makecor"
has "Kinship coefficient calculated" "--kinship"
cmp -s k.theo.cor "$ped/kin.theo.cor" || fail "theo.cor differs from kin.theo.cor"
kin kp --kinship --makecor --corpair
ok "--kinship --makecor --corpair"
head -1 kp.theo.cor | grep -qx "SAMP1	SAMP2	KINSHIP2" || fail "paired theo.cor header"
[ "$(wc -l < kp.theo.cor)" -eq 67 ] || fail "paired theo.cor has not 66 pairs"
tail -n +2 "$ped/kin.theo.cor" > kin.body
for src in k.theo.cor kp.theo.cor; do
	kin "back_${src%%.*}" --cor "$src" --makecor
	ok "--cor $src"
	tail -n +2 "back_${src%%.*}.alt.cor" > back.body
	near kin.body back.body 1e-12 || fail "--cor $src does not give the kinship back"
done
# --hybrid: the pedigree within families, the genotypes between them
for t in 1 8; do
	kin "h$t" --hybrid --makecor --thread "$t"
	ok "--hybrid --thread $t"
done
cmp -s h1.hybrid.cor h8.hybrid.cor || fail "hybrid.cor differs between 1 and 8 threads"
paste "$ped/kin.theo.cor" h1.hybrid.cor | awk -F'\t' 'NR > 1 {
	for (i = 1; i <= 11; i++) {
		fam_r = substr(fam[NR - 1], 1, 1); fam_c = substr(fam[i], 1, 1)
		if (fam_r == fam_c && $i != $(i + 12)) bad = 1
	}
} NR == 1 { for (i = 1; i <= 11; i++) fam[i] = $i } END { exit bad }' ||
	fail "hybrid.cor within families differs from the pedigree"
kin kf --kinship --freq blue
ok "--kinship --freq blue"
[ "$(wc -l < kf.estimated.maf)" -eq 201 ] || fail "--kinship estimated.maf rows"

# --indep: the identity, written without computing anything
run ind --makecor --indep
ok "--makecor --indep"
awk 'NR > 1 { for (i = 1; i <= 20; i++) if ($i != (i == NR - 1 ? 1 : 0)) bad = 1 } END { exit bad }' \
	ind.empi.cor || fail "--indep empi.cor is not the identity"

# --founderonly: the founders' matrix is written, then the run stops
run fo --makecor --founderonly
[ "$rc" -eq 1 ] || fail "--founderonly exit status $rc"
has "Cannot perform subsequent analysis due to --founderonly" "--founderonly"
[ -s fo.empi.cor ] || fail "--founderonly wrote no matrix"

# Conflicts halt only when a step asks for the relationship matrix
run kc --kinship --ibs --makecor
[ "$rc" -eq 1 ] || fail "--kinship --ibs exit status $rc"
has "--ibs option cannot be used when --kinship is assigned" "--kinship --ibs"
run kc2 --kinship --ibs
ok "--kinship --ibs without a relationship step"
run cp --makecor --corpair --corgrm
[ "$rc" -eq 1 ] || fail "--corpair --corgrm exit status $rc"
has "[--corpair] option and [--corgrm/--corepacts] option are mutually exclusive!" "code 20"

# A layout switch without --makecor: the matrix is computed, a WARNING
# says that nothing is written, and no matrix file is
while IFS='|' read -r args given; do
	rm -f nm.*
	# shellcheck disable=SC2086
	run nm $args
	ok "'$args'"
	has "Correlation calculated" "'$args'"
	has "[WARNING] [$given] given without --makecor: no relationship file is written" "'$args'"
	for f in nm.*; do
		case $f in *cor* | *kin* | *grm*) fail "'$args' wrote $f" ;; esac
	done
done <<'ROWS'
--corpair|--corpair
--corgrm --freq blue|--corgrm
--corepacts --corgrm --freq blue|--corgrm/--corepacts
ROWS
exit 0
