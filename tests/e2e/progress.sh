#!/usr/bin/env bash
# What a user reads while a run goes on. Standard error sent to a file gets
# the log's plain text, each message on a line of its own (the README's
# examples are checked the same way in readme_examples.sh); a pathway run
# whose permutations take over 30 s says how far they are, in that file and
# in the log; a terminal (a pseudo-terminal here) keeps the colours.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
root=$(realpath "$data/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
# plain_lines <file> <what>: no escape sequence, no carriage return, no
# message that begins within a line
plain_lines() {
	! grep -q $'\x1b' "$1" || fail "$2: escape sequence in standard error"
	! grep -q $'\r' "$1" || fail "$2: carriage return in standard error"
	! grep -nE '[^ ]\[[A-Za-z_][A-Za-z0-9_:]*\] ' "$1" >&2 || fail "$2: two messages on a line"
}
ex=$root/example/data
qc="--bed $ex/dummy --freq all --hwe all --miss"

# Standard error in a file: a QC run, threads included
# shellcheck disable=SC2086
"$bin" $qc --thread 4 --out qc 2> qc.err || fail "QC run failed"
plain_lines qc.err "QC run"
grep -qF "[logSet] [OUTPUT] Execution log is exported to [qc.log]" qc.err ||
	fail "QC run: no plain tagged line"

# A terminal keeps its colours (script runs the command under a pty)
if command -v script > /dev/null; then
	script -qec "'$bin' $qc --out tty" /dev/null < /dev/null > tty.out 2>&1 ||
		fail "QC run on a terminal failed"
	grep -qF $'\x1b[4m[logSet]\x1b[0;36m [OUTPUT]\x1b[0m Execution log is exported' tty.out ||
		fail "the terminal lost its colours"
	cmp -s qc.all.maf tty.all.maf || fail "the frequencies differ on a terminal"
fi

# Progress of the permutations: under the sanitizers such a run takes too long
if ldd "$bin" 2>/dev/null | grep -qE 'lib(a|t)san'; then
	exit 0
fi
python3 "$root/bench/pathway/gen.py" wide 300 2200 300 > /dev/null || fail "wide data"
wide="--bfile wide --sampvar wide.pheno --pname trait --cname age --set wide.genes
	--geneset wide.sets --vestral --seed 7 --prolambda 10000 --thread 1"
# 100 permutations first; more where the machine fits them in under 30 s
n=100
while :; do
	start=$(date +%s)
	# shellcheck disable=SC2086
	"$bin" $wide --nperm $n --out long 2> long.err || { tail long.err >&2; fail "long run failed"; }
	took=$(($(date +%s) - start))
	[ "$took" -lt 30 ] && [ $n -lt 6400 ] || break
	n=$((n * 4))
done
[ "$took" -ge 30 ] || fail "$n permutations took only ${took}s"
plain_lines long.err "long run"
line='\[run2\] \[[0-9]+\] of \['$n'\] permutations done, \[[^]]+\] elapsed$'
grep -qE "$line" long.err || { tail long.err >&2; fail "no progress line in standard error after ${took}s"; }
grep -qE "$line" long.log || fail "no progress line in the log after ${took}s"
exit 0
