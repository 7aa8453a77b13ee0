#!/usr/bin/env bash
# An option whose analysis or export is not part of this build stops the run
# right after the options are read, before any input is opened: no run ends
# with status 0 having skipped what was asked.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

# Each row: the name the message gives, then the options. An input option
# that names a missing file is given too: the refusal must come first.
while IFS='|' read -r name args; do
	[ -n "$name" ] || continue
	# shellcheck disable=SC2086
	"$bin" --seed 1 $args --bed no_such_prefix 2>err; rc=$?
	plain err > shown
	[ $rc -eq 1 ] || fail "'$args' exit status $rc, expected 1"
	grep -qF -- "[$name] is not available in this build" shown ||
		fail "'$args' lacks the refusal naming $name"
	grep -qF "HALTED in [refuseUnbuiltAnalyses]" shown || fail "'$args' no halt banner"
	! grep -q "Reading a dataset\|Data file loaded" shown || fail "'$args' read the input first"
	grep -qF -- "[$name] is not available in this build" res.log || fail "'$args' not in the log"
done <<'ROWS'
--mdr|--mdr
--hmdr|--hmdr 2
ROWS

# Options that ask for nothing unbuilt go on as before.
"$bin" --seed 1 --freq founder 2>err; rc=$?
[ $rc -eq 0 ] || fail "--freq founder exit status $rc"
plain err | grep -qF "No dataset were found, stop analyses" || fail "--freq founder did not finish"
exit 0
