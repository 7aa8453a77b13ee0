#!/usr/bin/env bash
# MDR end to end on the families fixture (tests/data/mdr/fam.ped, made by
# make_families.py): every table is byte-identical for --thread 1 and 8 with
# one --seed (permutations, folds, hierarchical growth); the table names per
# mode; a refusal. Arguments: the binary and the test data folder.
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

run refuse --order 2 --cv 3 --nperm 10 --top 5
[ $rc -eq 1 ] || fail "refuse: exit status $rc"
has "[--cv] option and [--nperm] option are mutually exclusive!" "refuse"
echo ok
