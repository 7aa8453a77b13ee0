#!/usr/bin/env bash
# A segmentation fault during the run prints the fatal-error message and
# ends the process with status 1.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

# The option file is standard input, fed by a pipe that stays open: the
# program waits there until the signal comes.
mkfifo feed
"$bin" --runas . < feed 2>err &
pid=$!
exec 3>feed
for _ in $(seq 1 200); do
	grep -q "Working machine" err 2>/dev/null && break
	sleep 0.05
done
grep -q "Working machine" err || { kill "$pid"; fail "the program did not start"; }
kill -SEGV "$pid"
wait "$pid"; rc=$?
[ $rc -eq 1 ] || fail "exit status $rc after SIGSEGV"
grep -qF "Fatal ###ERROR### occured!!!!" err || fail "no fatal-error message"
grep -qF "VESTRAL encountered error, please report this to " err || fail "no report line"
exit 0
