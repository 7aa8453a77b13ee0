#!/usr/bin/env bash
# --thread is lowered to the processors the process may run on: under an
# affinity mask the NOTE and the notice (on the terminal and in the log)
# give the processors of the mask. (It was lowered to the processors
# of the machine: --thread 20 under "taskset -c 4-7" became 8.)
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lib/processors.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

command -v taskset >/dev/null || { echo "taskset not found: skipped"; exit 0; }
[ "$(nproc --all)" -ge 2 ] || { echo "needs 2 processors: skipped"; exit 0; }
taskset -c 0,1 true 2>/dev/null || { echo "processors 0 and 1 not allowed: skipped"; exit 0; }
# A processor quota may allow fewer than the mask does (each row's mask
# replaces the one this script runs under; the quota stays)
quota=$(cpu_quota)

# mask|--thread|threads expected
while IFS='|' read -r mask want got; do
	[ -z "$quota" ] || [ "$got" -le "$quota" ] || got=$quota
	rm -f res.log
	timeout 60 taskset -c "$mask" "$bin" --bfile "$data/plink/dummy" --freq --thread "$want" \
		2>err; rc=$?
	[ $rc -eq 0 ] || fail "taskset -c $mask --thread $want: exit status $rc"
	plain err > shown
	has shown "[NOTE] Number of threads adjusted [$want] to [$got] for performance"
	has shown "Initialized with [$got] out of maximum [$got] threads"
	has res.log "Initialized with [$got] out of maximum [$got] threads"
done <<'ROWS'
0|20|1
0,1|8|2
ROWS
exit 0
