#!/usr/bin/env bash
# Option errors stop the run with their banner and status 1; warnings, notes
# and the quiet mode.
set -u
bin=$(realpath "$1")
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lib/processors.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
# Runs the program, expecting the given status; the terminal text goes to
# "shown" without colour codes.
run() {
	want=$1; shift
	rm -f res.log
	"$bin" "$@" 2>err; rc=$?
	[ $rc -eq "$want" ] || fail "'$*' exit status $rc, expected $want"
	plain err > shown
}

run 1 --bogus
has shown " ERROR CODE : INVL_OPTNAME"
has shown "Argument [--bogus] is not valid option name"
has shown " *** HALTED in [__procOption], after ["
[ ! -e res.log ] || fail "a halt while parsing left a log file"

run 1 --seed 1 --seed 2
has shown " ERROR CODE : DUPL_OPTION"
has shown "Option [--seed] allocated twice, check the command line!"

run 1 --filmaf 0.1 --incfreq 0.2
has shown " ERROR CODE : CANT_EXCL_OPT"
has shown "[--filfreq] option and [--incfreq] option are mutually exclusive!"

run 1 --chrwise --chr 1
has shown "[--chrwise] option is not allowed with [--chr] option"

# A halt with a message of its own prints a code as well
run 1 --sepallele ab
has shown " ERROR CODE : GENERAL_ERROR"
has shown "--sepallele must be single character!"

# Two sources of variant weights: both named, and refused before the weight
# file is opened (it was left empty)
data=$(realpath "$2")
while IFS='|' read -r args msg; do
	rm -f wt.*
	# shellcheck disable=SC2086
	run 1 --bed "$data/plink/dummy" --makeweight --out wt $args
	has shown " ERROR CODE : CANT_EXCL_OPT"
	has shown "$msg"
	[ ! -e wt.weight.lst ] || fail "'$args' left wt.weight.lst"
done <<'ROWS'
--noweight --mafweight|[--noweight] option and [--mafweight] option are mutually exclusive!
--mafweight --betaweight 1,2 --weight w.txt|[--mafweight] option and [--betaweight/--weight] option are mutually exclusive!
ROWS

# A layout switch of the relationship file without --makecor warns, alone
# or not, with or without a relationship step (--corgrm alone was silent)
while IFS='|' read -r args given; do
	# shellcheck disable=SC2086
	run 0 $args
	has shown "[kdInit] [WARNING] [$given] given without --makecor: no relationship file is written"
done <<'ROWS'
--corgrm|--corgrm
--corepacts --corpair|--corpair/--corepacts
ROWS

# Analyses this program does not perform are refused at start-up (they used
# to build the relationship matrix only and report the analysis performed)
for opt in --scoretest --heritability --makeblup; do
	rm -f ns.*
	run 1 --bed "$data/plink/dummy" --out ns $opt
	has shown " ERROR CODE : GENERAL_ERROR"
	has shown "[$opt] is not performed by this program"
	! grep -qE "Score test performed|analyses performed" ns.log 2>/dev/null ||
		fail "$opt: an analysis reported performed"
done

# Values that are no number of their kind are the user's errors, named with
# the option, and refused before any file is written: a number beyond the
# double range, a mistyped number, an empty or negative penalty. Fault
# prevented: 1e400 read as 1e308 (--prothr ran to success, --prolambda
# ended "Maybe the current lambda [1e+308] is too low?"), "SYSERR : Invalid
# option parameter", and --prolambda "1,-1" and "," running to success
while IFS='|' read -r args code msg; do
	rm -f ov.*
	# shellcheck disable=SC2086
	run 1 --bed "$data/plink/dummy" --freq --out ov $args
	has shown " ERROR CODE : $code"
	has shown "$msg"
	! grep -q "SYSERR" shown || fail "'$args' reported as an internal error"
	[ -z "$(ls ov.* 2>/dev/null | grep -v '^ov.log$')" ] || fail "'$args' left $(ls ov.*)"
done <<'ROWS'
--prothr 1e400|INVL_OPTVAL_OVERFLOW|Option [--prothr] have invalid value [1e400]
--prothr nan|INVL_OPTVAL_REAL|Invalid option parameter [nan] for real option [--prothr]
--nperm 1x|INVL_OPTVAL_INTEGER|Invalid option parameter [1x] for integer option [--nperm]
--filmaf (0,1e400]|INVL_OPTVAL_OVERFLOW|Option [--filmaf] have invalid value [(0,1e400]]
--prolambda 1e400|INVL_OPTVAL_OVERFLOW|Option [--prolambda] have invalid value [1e400]
--prolambda 1,-1|GENERAL_ERROR|Lambda [-1] of --prolambda [1,-1] is negative
--prolambda ,|GENERAL_ERROR|Lambda of --prolambda [,] is empty
--prolambda 5,|GENERAL_ERROR|Lambda of --prolambda [5,] is empty
--betaweight 1e400,1 --makeweight|INVL_OPTVAL_OVERFLOW|Option [--betaweight] have invalid value [1e400,1]
ROWS

# A deprecated alias warns with the new name
run 0 --cite
has shown "[__procOption] [WARNING] Option [--cite] is deprecated, use [--citation] instead"

# More threads than processors: lowered, with a note, to the processors the
# process may use
cores=$(allowed_processors)
if [ "$cores" -lt 999 ]; then
	run 0 --thread 999
	has shown "[NOTE] Number of threads adjusted [999] to [$cores] for performance"
	has shown "Initialized with [$cores] out of maximum [$cores] threads"
fi

# The largest count as well. Fault prevented: the pool was sized by the
# count asked for before lowering it ("Failed to allocate [-32] bytes")
run 0 --thread 2147483647
has shown "[NOTE] Number of threads adjusted [2147483647] to ["

# --quiet in any letter case silences every message but not a halt
run 0 --quiet
[ ! -s err ] || fail "--quiet printed something"
[ -f res.log ] && [ ! -s res.log ] || fail "--quiet must leave an empty log file"
run 1 --QUIET
! grep -q "VESTRAL runs under" shown || fail "--QUIET printed the banner"
has shown "Argument [--QUIET] is not valid option name"
# The short name does not silence
run 0 -q
has shown "VESTRAL runs under the KALDEN framework"
exit 0
