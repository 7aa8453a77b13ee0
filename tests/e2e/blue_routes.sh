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
# made by tests/data/ref/make_blue_ref.py). The library runs on one thread
# whatever --thread says, so its tables at --thread 1 and 8 are the same
# bytes. Then the library's variables and an address-space limit: every run
# ends within its time with a table or a banner, and a run that goes without
# the library because the limit leaves no room to load it says so.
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
		cmp -s "$name.lib.estimated.maf" "$name.lib8.estimated.maf" || fail "$name: --thread 8 changes the table"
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

# try <name> <expected status> <fragment> <command...>: the run ends within
# 60 s with the status, printing the fragment (none when empty)
try() {
	local name=$1 want=$2 frag=$3
	shift 3
	timeout 60 "$@" --bfile grm240 --freq blue --out "$name" > "$name.err" 2>&1
	local rc=$?
	[ "$rc" -eq "$want" ] || { cat "$name.err" >&2; fail "$name: exit status $rc, not $want"; }
	[ -z "$frag" ] || grep -qF -- "$frag" "$name.err" || { cat "$name.err" >&2; fail "$name: no '$frag'"; }
}

# VESTRAL_LAPACK: off, 0 or a count; other values were read as the default
# without a word
refused="is neither off nor a number of samples"
while IFS='|' read -r val want frag; do
	try "env.$val" "$want" "$frag" env VESTRAL_LAPACK="$val" "$bin"
done <<ROWS
off|0|
0|0|
240|0|
|0|
OFF|1|VESTRAL_LAPACK [OFF] $refused
abc|1|VESTRAL_LAPACK [abc] $refused
2 |1|VESTRAL_LAPACK [2 ] $refused
-1|1|VESTRAL_LAPACK [-1] $refused
1e3|1|VESTRAL_LAPACK [1e3] $refused
ROWS
cmp -s env.0.estimated.maf grm240.own.estimated.maf || fail "VESTRAL_LAPACK=0 is not the own routines"

# OPENBLAS_CORETYPE naming kernels this processor cannot run ended the run
# with SIGILL: they are set aside with a warning, and the table is the one
# of the program's own choice of kernels. Which names the processor lacks
# depends on it: 3DNow! (Opteron), FMA4 (Bulldozer), AMX (SapphireRapids),
# AVX-512 (SkylakeX).
flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { [[ " $flags " == *" $1 "* ]]; }
lacks="needs instructions this processor lacks, set aside"
rows="Skylake|names no kernel family of the library, set aside"
has 3dnow || rows+=$'\n'"Opteron|$lacks"
has fma4 || rows+=$'\n'"Bulldozer|$lacks"
has amx_tile || rows+=$'\n'"SapphireRapids|$lacks"
has avx512f || rows+=$'\n'"SkylakeX|$lacks"
while IFS='|' read -r core frag; do
	try "core.$core" 0 "OPENBLAS_CORETYPE [$core] $frag" env OPENBLAS_CORETYPE="$core" VESTRAL_LAPACK=1 "$bin"
	cmp -s "core.$core.estimated.maf" grm240.lib.estimated.maf || fail "core.$core: another table"
done <<< "$rows"

# Under an address-space limit the library's allocator looped for ever for
# its work buffer: the run now finishes, or stops with the out-of-memory
# banner and status 1 naming VESTRAL_LAPACK=off, which finishes. The
# sanitizers reserve far more address space than any such limit allows.
if ldd "$bin" 2>/dev/null | grep -qE 'lib(a|t)san'; then
	echo "blue_routes: all passed (no address-space limits under a sanitizer)"
	exit 0
fi
# capped <name> <MiB> <VESTRAL_LAPACK> <threads>: exit status in rc
capped() {
	(ulimit -v $(($2 * 1024)) && VESTRAL_LAPACK=$3 exec timeout 60 "$bin" --bfile grm240 --freq blue --thread "$4" \
		--out "$1" > "$1.err" 2>&1)
	rc=$?
}
banners=0
for t in 1 4; do
	for cap in 160 192 256 384 512 768; do
		name=cap.$cap.$t
		capped "$name" "$cap" 1 "$t"
		case $rc in
		0) cmp -s "$name.estimated.maf" grm240.lib.estimated.maf || fail "$name: another table" ;;
		1)
			grep -qF "does not fit under the address-space limit" "$name.err" &&
				grep -qF "VESTRAL_LAPACK=off" "$name.err" || { cat "$name.err" >&2; fail "$name: no banner"; }
			banners=$((banners + 1))
			;;
		*) fail "$name: exit status $rc" ;;
		esac
	done
	capped "off.$t" 160 off "$t"
	[ "$rc" -eq 0 ] || { cat "off.$t.err" >&2; fail "off at 160 MiB, --thread $t: exit status $rc"; }
	! grep -qF "library cannot be loaded" "off.$t.err" || fail "off at 160 MiB: a note on the library"
done
[ "$banners" -gt 0 ] || fail "no limit was low enough to refuse the work buffer"
# Fault prevented: under a limit too small to map the library at all, the
# own routines ran without a word (a run of 63 s instead of 1.8 s). Below
# 144 MiB the library's work buffer never fits, so a run that finishes there
# ran the own routines, and says why; a run may also stop out of memory.
noted=0
for cap in 64 96 112; do
	name=small.$cap
	capped "$name" "$cap" 1 1
	case $rc in
	0)
		cmp -s "$name.estimated.maf" grm240.own.estimated.maf || fail "$name: another table"
		grep -qF "The OpenBLAS library cannot be loaded (" "$name.err" &&
			grep -qF "address-space limit (ulimit -v) is [$cap] MiB): the program's own routines" \
				"$name.err" || { cat "$name.err" >&2; fail "$name: no note on the library"; }
		noted=$((noted + 1))
		;;
	1) grep -qF "FAIL_MEMALLOC" "$name.err" || { cat "$name.err" >&2; fail "$name: no banner"; } ;;
	*) fail "$name: exit status $rc" ;;
	esac
done
[ "$noted" -gt 0 ] || fail "no limit was low enough to keep the library out"
capped roomy 1024 1 4
[ "$rc" -eq 0 ] || { cat roomy.err >&2; fail "the library under 1 GiB: exit status $rc"; }
echo "blue_routes: all passed"
