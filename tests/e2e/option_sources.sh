#!/usr/bin/env bash
# Options from the configuration file beside the executable and from a
# --runas file; one option given by two sources stops the run.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

mkdir bin run
cp "$bin" bin/vestral
printf -- '--seed 11\n\n--thread\n1\n' > bin/VESTRAL.cnf
cd run || exit 1

../bin/vestral 2>err; rc=$?
[ $rc -eq 0 ] || fail "configuration file run: exit status $rc"
plain err > shown
has shown "Random seed set to 11"

printf -- '--out\nfromfile\t--verbose\n' > opts.txt
../bin/vestral --runas opts.txt 2>err; rc=$?
[ $rc -eq 0 ] || fail "--runas run: exit status $rc"
[ -f fromfile.log ] || fail "--runas did not set --out"
has fromfile.log "Random seed set to 11"

../bin/vestral --seed 3 2>err; rc=$?
[ $rc -eq 1 ] || fail "command line and configuration file: exit status $rc"
plain err > shown
# Both places are named (it said "check the command line!")
has shown "Option [--seed] allocated twice, on the command line and in the configuration file [$(realpath ../bin)/VESTRAL.cnf]: give it once"

printf -- '--thread 2\n' > twice.txt
../bin/vestral --runas twice.txt 2>err; rc=$?
[ $rc -eq 1 ] || fail "configuration and --runas file: exit status $rc"
plain err > shown
has shown "Option [--thread] allocated twice, in the configuration file [$(realpath ../bin)/VESTRAL.cnf] and in the --runas file [twice.txt]: give it once"

printf -- '--out a\n--out b\n' > self.txt
../bin/vestral --runas self.txt 2>err; rc=$?
[ $rc -eq 1 ] || fail "an option twice in one file: exit status $rc"
plain err > shown
has shown "Option [--out] allocated twice in the --runas file [self.txt]"

../bin/vestral --runas missing.txt 2>err; rc=$?
[ $rc -eq 1 ] || fail "missing --runas file: exit status $rc"
plain err > shown
has shown "Failed to open runas description file [missing.txt]"
exit 0
