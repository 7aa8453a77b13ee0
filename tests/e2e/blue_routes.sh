#!/usr/bin/env bash
# --freq blue through the library (VESTRAL_LAPACK=1: every order), through
# the own routines (VESTRAL_LAPACK=off) and with the default switch, on
# related samples made by tests/data/blue/make_data.py (families of six
# linked across families), with the relationship matrices of its kinds:
# the empirical one the run computes (grm: of full rank, indefinite), twice
# the pedigree kinship (full: positive definite), a product of a tenth as
# many variants' counts as samples (low: rank-deficient), the kinship less
# 0.9 on the diagonal (ind: indefinite), a matrix with sample S1 a copy of
# S0 (dup: singular, its Cholesky pivot a rounding residue above 0) and the
# all-ones matrix (ones: rank 1). Every route writes the same table to the
# last printed digit, and for every matrix given with --cor each pHat is
# within 1e-6 of the eigen pseudo-inverse's (tests/data/ref/blue_pinv.txt,
# made by tests/data/ref/make_blue_ref.py). The library's tables at
# --thread 1 and 8 agree to print precision (one unit of the sixth digit).
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

# run <out> <VESTRAL_LAPACK, "-" for unset> <threads> [options...]
run() {
	local out=$1 env=$2 t=$3
	shift 3
	if [ "$env" = - ]; then
		env -u VESTRAL_LAPACK "$bin" --freq blue --thread "$t" "$@" --out "$out" > "$out.err" 2>&1
	else
		VESTRAL_LAPACK=$env "$bin" --freq blue --thread "$t" "$@" --out "$out" > "$out.err" 2>&1
	fi || { cat "$out.err" >&2; fail "$out: exit status $?"; }
	[ -s "$out.estimated.maf" ] || fail "$out: no estimated.maf"
}
# close <a> <b>: the same rows, pHat within one unit of the sixth digit
close() {
	cmp -s <(cut -f1-4,6 "$1") <(cut -f1-4,6 "$2") || fail "$1 and $2: rows differ"
	paste <(tail -n +2 "$1" | cut -f5) <(tail -n +2 "$2" | cut -f5) | awk -F'\t' '{
		a = $1 + 0; b = $2 + 0; d = a - b; if (d < 0) d = -d
		m = a < 0 ? -a : a
		if ($1 !~ /^-?[0-9]/ || d > 1.01e-5 * m) { print "line " NR + 1 ": " $1 " vs " $2; bad = 1 }
	} END { exit bad }' || fail "$1 and $2: pHat differs"
}
# reference <case> <table>: every pHat within 1e-6 of the reference (the
# frequency of the second allele C, or 1 less it where C is the major one)
reference() {
	awk -v name="$1" '$1 == "case" { on = $2 == name; next } on && !/^#/ { print }' \
		"$data/ref/blue_pinv.txt" > "$1.ref"
	[ "$(wc -l < "$1.ref")" -eq "$(($(wc -l < "$2") - 1))" ] || fail "$2: rows against the reference"
	paste <(tail -n +2 "$2" | cut -f4,5) "$1.ref" | awk -F'\t' '{
		want = $1 == "C" ? $3 : 1 - $3; d = $2 - want; if (d < 0) d = -d
		if ($2 !~ /^-?[0-9]/ || d > 1e-6) { print "line " NR + 1 ": " $2 " vs " want; bad = 1 }
	} END { exit bad }' || fail "$2: pHat differs from the eigen pseudo-inverse"
}

# name kind samples variants
while read -r name kind n m; do
	case $name in '' | '#'*) continue ;; esac
	python3 "$data/blue/make_data.py" . "$name" "$kind" "$n" "$m" || fail "$name: making the dataset"
	opt=(--bfile "$name")
	[ "$kind" = grm ] || opt+=(--cor "$name.cor")
	run "$name.own" off 1 "${opt[@]}"
	run "$name.lib" 1 1 "${opt[@]}"
	run "$name.dflt" - 1 "${opt[@]}"
	[ "$(wc -l < "$name.own.estimated.maf")" -eq $((m + 1)) ] || fail "$name: rows"
	cmp -s "$name.own.estimated.maf" "$name.lib.estimated.maf" ||
		fail "$name: the own routines' and the library's tables differ"
	cmp -s "$name.own.estimated.maf" "$name.dflt.estimated.maf" ||
		fail "$name: the default route's table differs"
	[ "$kind" = grm ] || reference "$name" "$name.own.estimated.maf"
	if [ "$n" -eq 240 ]; then
		run "$name.lib8" 1 8 "${opt[@]}"
		close "$name.lib.estimated.maf" "$name.lib8.estimated.maf"
	fi
done <<'CASES'
grm240 grm 240 120
full240 full 240 120
low240 low 240 120
ind240 ind 240 120
# Fault prevented: a squared pivot that was a rounding residue above 0
# passed for positive definite (on both routes), and the inverse, with
# entries near 1e15, moved pHat by up to 0.008
dup10 dup 10 30
dup199 dup 199 30
dup200 dup 200 30
dup1000 dup 1000 30
# Fault prevented: from about 100 samples the own SVD ran into subnormal
# numbers and ended in NaN, and every pHat was -nan (exit status 0)
ones50 ones 50 30
ones150 ones 150 30
ones250 ones 250 30
CASES
echo "blue_routes: all passed"
