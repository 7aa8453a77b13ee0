#!/usr/bin/env bash
# A run without any input option goes through to the closing line; the log
# holds everything printed, after a header naming machine, directory and
# command line.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
work=$(pwd -P)

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
line() { grep -nF -- "$2" "$1" | head -n 1 | cut -d: -f1; }

"$bin" 2>err; rc=$?
[ $rc -eq 0 ] || fail "exit status $rc"
[ -f res.log ] || fail "no res.log"
plain err > shown
cmp -s shown res.log || { diff shown res.log >&2; fail "log differs from what was printed"; }

has res.log "[init] Working machine : $(uname -n)"
has res.log "[init] Working directory : $work"
has res.log "[init] Run vestral as : <NO ARGUMENT>"
has res.log "[init] [Output prefix(\`--out\`)] allocated default value \`res\`"
has res.log "[init] Case phenotype is [2], control phenotype is [1]"
has res.log "[init] Male coding is [1], female coding is [2]"
a=$(line res.log "VESTRAL begins at : ")
b=$(line res.log "[kalden_analysis] No dataset were found, stop analyses")
c=$(line res.log "] VESTRAL successfully complete at [")
[ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] && [ "$a" -lt "$b" ] && [ "$b" -lt "$c" ] ||
	fail "start, no-dataset and completion lines missing or out of order"

# --out dir/prefix: the log goes there, the command line is recorded
mkdir sub
"$bin" --seed 42 --out sub/pre 2>err; rc=$?
[ $rc -eq 0 ] || fail "--out sub/pre exit status $rc"
[ -f sub/pre.log ] || fail "no sub/pre.log"
has sub/pre.log "[init] Run vestral as : --seed 42 --out sub/pre"
has sub/pre.log "[kdInit] [NOTE] Random seed set to 42"
has sub/pre.log "[logSet] [OUTPUT] Execution log is exported to [sub/pre.log]"

# A log that cannot be written stops the run with status 1 and says so on
# the terminal, with no closing line (as written the run went on to report
# success with its log lost)
if [ -w /dev/full ]; then
	ln -s /dev/full lost.log
	"$bin" --out lost 2>err; rc=$?
	[ $rc -eq 1 ] || fail "a lost log: exit status $rc"
	plain err > shown
	has shown " *** HALTED in [logWrite]"
	has shown "Failed to write log file [lost.log] (No space left on device)"
	! grep -q "successfully complete" shown || fail "a lost log was reported as a success"
fi
exit 0
