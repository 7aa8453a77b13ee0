#!/usr/bin/env bash
# --version and --citation answer after the start-up lines and stop with 0.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

# --version: banner, features, seed, version line; no log file
"$bin" --version 2>err; rc=$?
[ $rc -eq 0 ] || fail "--version exit status $rc"
plain err > shown
has shown " VESTRAL: Variant-set Enrichment Study by Two-level Ridge"
has shown " Version 1.0.3"
has shown " VESTRAL runs under the KALDEN framework"
# The zlib the program runs with (it printed a fixed "1.2.11")
zver=$(readlink -f "$(ldd "$bin" 2>/dev/null | awk '/libz\.so/ { print $3 }')" 2>/dev/null |
	sed -nE 's/.*libz\.so\.([0-9.]+)$/\1/p')
if [ -n "$zver" ]; then
	has shown "[kdInit] Compiled features : zlib(ver. $zver) SSE precise symmetry"
else
	grep -qE '^\[kdInit\] Compiled features : zlib\(ver\. [0-9]+\.[0-9.]+\) SSE precise symmetry$' shown ||
		fail "no zlib version line"
fi
has shown "[kdInit] System features :"
has shown "[kdInit] [NOTE] Random seed set to "
# No log is written, and none is announced
! grep -q "Execution log is exported" shown || fail "--version announced a log"
[ "$(tail -n 1 shown)" = "VESTRAL version : 1.0.3" ] || fail "version line is not last"
! grep -q "begins at" shown || fail "--version went on with the run"
[ ! -e res.log ] || fail "--version wrote a log file"

# --citation: the same, then the two-line reference; the log holds it all
"$bin" --citation 2>err; rc=$?
[ $rc -eq 0 ] || fail "--citation exit status $rc"
plain err > shown
[ -f res.log ] || fail "--citation wrote no log file"
cmp -s shown res.log || fail "log differs from what was printed"
has res.log "VESTRAL citation : "
[ "$(grep -A1 'VESTRAL citation : ' res.log | tail -n 1 | cut -c1-2)" = "  " ] ||
	fail "second citation line is not indented"
rm -f res.log

# Both: version first, no log file
"$bin" --citation --version 2>err; rc=$?
[ $rc -eq 0 ] || fail "both: exit status $rc"
plain err > shown
v=$(grep -n "VESTRAL version : " shown | cut -d: -f1)
c=$(grep -n "VESTRAL citation : " shown | cut -d: -f1)
[ -n "$v" ] && [ -n "$c" ] && [ "$v" -lt "$c" ] || fail "version must come before citation"
[ ! -e res.log ] || fail "--version with --citation wrote a log file"

# --quiet --version: silent, no log file
"$bin" --quiet --version 2>err; rc=$?
[ $rc -eq 0 ] || fail "--quiet --version exit status $rc"
[ ! -s err ] || fail "--quiet --version printed something"
[ ! -e res.log ] || fail "--quiet --version wrote a log file"
exit 0
