#!/usr/bin/env bash
# MDR end to end on the families fixture (tests/data/mdr/fam.ped, made by
# make_families.py): every table is byte-identical for --thread 1 and 8 with
# one --seed (permutations, folds, hierarchical growth); the table names per
# mode; the refusals. Arguments: the binary and the test data folder.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/mdr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
base="--ped $data/fam.ped --map $data/fam.map --mdr --seed 7"
# run <prefix> <options...>: exit status in rc, the terminal text in shown
run() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" $base "$@" --out "$out" 2>err; rc=$?
	plain err > shown
}
has() { grep -qF -- "$1" shown || { cat shown >&2; fail "$2: lacks '$1'"; }; }

# mode name, its options, the tables it writes
check_mode() {
	local name=$1 opts=$2 tables=$3
	for t in 1 8; do
		# shellcheck disable=SC2086
		run "$name$t" $opts --thread $t
		[ $rc -eq 0 ] || { cat shown >&2; fail "$name, $t threads: exit status $rc"; }
		has "MDR analysis performed" "$name"
	done
	for f in $tables; do
		[ -s "${name}1.$f" ] || fail "$name: no $f"
		cmp -s "${name}1.$f" "${name}8.$f" || fail "$name: $f differs between 1 and 8 threads"
	done
}

check_mode perm "--order 2 --nperm 20 --top 40" "mdr.res"
head -1 perm1.mdr.res | grep -qP '^SNP1\tSNP2\tP_MDR$' || fail "perm: header"
check_mode all "--order 2" "mdr.res"
[ "$(wc -l < all1.mdr.res)" = 7141 ] || fail "all: 7140 rows expected"
check_mode cv "--order 2 --cv 3 --top 25" "mdr.cv0.res mdr.cv1.res mdr.cv2.res mdr.cv.res"
[ -e cv1.mdr.res ] && fail "cv: mdr.res written"
head -1 cv1.mdr.cv.res | grep -qP '^SNP1\tSNP2\tCVC\tMIN_BA\tMAX_BA\tMEAN_BA$' || fail "cv: header"
check_mode hmdr "--order 1 --hmdr 3 --top 4" "mdr.res hmdr.res"

# Hierarchical MDR says what it writes: the search's mdr.res and then
# hmdr.res, or hmdr.res alone from a prior file (the log said "MDR analysis
# will not performed" and then wrote mdr.res)
awk 'NR <= 3 { print $2, 0.9 - NR / 10 }' "$data/fam.map" > prior.txt
while IFS='|' read -r opts mdrres msg; do
	rm -f hm.*
	# shellcheck disable=SC2086
	run hm $opts
	[ $rc -eq 0 ] || { cat shown >&2; fail "hmdr '$opts': exit status $rc"; }
	has "$msg" "hmdr '$opts'"
	! grep -q "will not perform" shown || fail "hmdr '$opts': says MDR is not performed"
	[ -s hm.hmdr.res ] || fail "hmdr '$opts': no hmdr.res"
	if [ "$mdrres" = yes ]; then [ -s hm.mdr.res ]; else [ ! -e hm.mdr.res ]; fi ||
		fail "hmdr '$opts': mdr.res written is not '$mdrres'"
done <<ROWS
--order 1 --hmdr 3 --top 4|yes|Hierarchical MDR: the MDR search of order [1] runs and writes its table, then its best [4] combinations are grown until the largest has [3] or more variants (into [hm.hmdr.res])
--order 1 --hmdr 2 --hmdrprior prior.txt|no|Hierarchical MDR grows the combinations of [prior.txt] until the largest has [2] or more variants (into [hm.hmdr.res]); no MDR search runs
ROWS

# Every vector path gives the same tables: the permutation, full, fold and
# hierarchical runs at each level the processor has (a wider one is lowered
# with a warning, so the run still compares)
for lvl in sse2 avx2 avx512; do
	for m in "perm|--order 2 --nperm 20 --top 40|mdr.res" "all|--order 2|mdr.res" \
		"cv|--order 2 --cv 3 --top 25|mdr.cv0.res mdr.cv.res" \
		"hmdr|--order 1 --hmdr 3 --top 4|mdr.res hmdr.res"; do
		IFS='|' read -r name opts tables <<< "$m"
		# shellcheck disable=SC2086
		VESTRAL_SIMD=$lvl run "$name-$lvl" $opts --thread 1
		[ $rc -eq 0 ] || { cat shown >&2; fail "$name at $lvl: exit status $rc"; }
		for f in $tables; do
			cmp -s "${name}1.$f" "$name-$lvl.$f" || fail "$name: $f differs at $lvl"
		done
	done
done

# A variant with every genotype missing (v3): a combination holding it
# counts no sample, so it has no score and no p-value. Such rows used to be
# written "nan", and with --nperm were given the least p-value, 1/(B+1), and
# ranked first; they are written NA, behind every scored row, in every table
mkdir nc
for i in $(seq 0 15); do
	g1="C A"; [ $((i % 3)) = 0 ] && g1="A A"; [ $((i % 4)) = 1 ] && g1="C C"
	g2="A C"; [ $((i % 5)) -lt 2 ] && g2="C C"
	g4="A A"; [ $((i % 2)) = 0 ] && g4="C A"; [ $((i % 7)) = 3 ] && g4="C C"
	echo "F$i I$i 0 0 1 $((1 + i % 2)) $g1 $g2 0 0 $g4"
done > nc/nc.ped
printf '1 v%s 0 %s000\n' 1 1 2 2 3 3 4 4 > nc/nc.map
nc="--ped nc/nc.ped --map nc/nc.map --mdr --seed 7"
# nc_run <prefix> <options...>; then the last three rows must be the three
# combinations with v3, value NA, and no other row NA
nc_run() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" $nc "$@" --out "$out" > /dev/null 2>err || { plain err >&2; fail "$out: exit status"; }
}
nc_check() {
	local f=$1 cols=$2
	[ "$(tail -n 3 "$f" | grep -c "	v3	\|^v3	")" = 3 ] || { cat "$f" >&2; fail "$f: the v3 rows are not last"; }
	[ "$(tail -n 3 "$f" | grep -cP "(\tNA){$cols}\$")" = 3 ] || { cat "$f" >&2; fail "$f: v3 rows not NA"; }
	[ "$(head -n -3 "$f" | grep -c "NA\|nan")" = 0 ] || { cat "$f" >&2; fail "$f: a scored row is NA"; }
}
nc_run ncall --order 2
nc_check ncall.mdr.res 1
nc_run ncperm --order 2 --nperm 9 --top 6
nc_check ncperm.mdr.res 1
nc_run nctop --order 2 --nperm 9 --top 2
grep -q "v3" nctop.mdr.res && { cat nctop.mdr.res >&2; fail "--top 2 keeps a row without a p-value"; }
nc_run nccv --order 2 --cv 2 --top 6
nc_check nccv.mdr.cv0.res 1
nc_check nccv.mdr.cv.res 3
nc_run nch --order 1 --hmdr 2 --top 4 --nperm 9
[ "$(tail -n 1 nch.mdr.res)" = "v3	NA" ] || { cat nch.mdr.res >&2; fail "hmdr: v3 not last and NA"; }
grep -q "v3\|NA\|nan" nch.hmdr.res && { cat nch.hmdr.res >&2; fail "hmdr grew from an unscored row"; }

# Refusals. Fewer variants than a combination needs (--order, or the size
# --hmdr grows to) stop the run: they used to end in a header-only mdr.res
# and "successfully complete"
while IFS='|' read -r args msg; do
	rm -f refuse.*
	# shellcheck disable=SC2086
	run refuse $args
	[ $rc -eq 1 ] || { cat shown >&2; fail "refuse '$args': exit status $rc"; }
	has "$msg" "refuse '$args'"
	! grep -q "successfully complete" shown || fail "refuse '$args': success reported"
	[ ! -e refuse.mdr.res ] || fail "refuse '$args': wrote mdr.res"
done <<'ROWS'
--order 2 --cv 3 --nperm 10 --top 5|[--cv] option and [--nperm] option are mutually exclusive!
--order 2 --selvariant v1|--order 2 needs at least [2] variants to form a combination, but the dataset has [1]
--order 3 --selvariant v1,v2|--order 3 needs at least [3] variants to form a combination, but the dataset has [2]
--order 2 --nperm 10 --selvariant v1|--order 2 needs at least [2] variants
--order 2 --top 5 --selvariant v1|--order 2 needs at least [2] variants
--order 3 --cv 2 --top 5 --selvariant v1,v2|--order 3 needs at least [3] variants
--order 2 --hmdr 3 --selvariant v1|--order 2 with --hmdr 3 needs at least [3] variants, since hierarchical MDR grows the combinations to [3] variants, but the dataset has [1]
--order 1 --hmdr 3 --top 4 --selvariant v1,v2|--order 1 with --hmdr 3 needs at least [3] variants
ROWS
echo ok
