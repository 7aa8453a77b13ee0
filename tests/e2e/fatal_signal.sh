#!/usr/bin/env bash
# A segmentation fault during the run prints the fatal-error message and
# ends the process with status 1; the log keeps every line written before it.
set -u
bin=$(realpath "$1")
shim=$(realpath "$3")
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

# A crash once the log file is open: the start-up lines are in the log,
# followed by the fatal-error message. (The log used to sit in a stdio buffer
# that the handler cannot flush, so a crash left only the fatal text.)
rm -f res.log err
LD_PRELOAD="$shim" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
	"$bin" --seed 7 2>err; rc=$?
[ $rc -eq 1 ] || fail "exit status $rc after SIGSEGV at the thread pool's start"
grep -qF "Fatal ###ERROR### occured!!!!" err || fail "no fatal-error message on the terminal"
[ -f res.log ] || fail "no log file"
n=0
for line in "VESTRAL runs under the KALDEN framework" "Random seed set to 7" \
	"Execution log is exported to [res.log]" "VESTRAL begins at : " \
	"[handler]  Fatal ###ERROR### occured!!!!" "VESTRAL encountered error, please report this to "; do
	at=$(grep -nF -- "$line" res.log | head -1 | cut -d: -f1)
	[ -n "$at" ] || fail "the log lacks: $line"
	[ "$at" -ge "$n" ] || fail "the log has '$line' out of order"
	n=$at
done

# Out of memory under an address-space limit: the allocation that fails ends
# the run with its banner and status 1, in the log too. (The variant reader
# let std::bad_alloc escape: an abort with status 134 and no word.) The
# sanitizers reserve far more address space than any such limit allows.
if ldd "$bin" 2>/dev/null | grep -qE 'lib(a|t)san'; then
	exit 0
fi
awk 'BEGIN { for (i = 1; i <= 200000; i++) printf "1\trs%d\t0\t%d\tA\tG\n", i, i }' > big.bim
printf 'F1 I1 0 0 1 1\nF2 I2 0 0 2 2\nF3 I3 0 0 1 1\nF4 I4 0 0 2 2\n' > big.fam
{ printf '\x6c\x1b\x01'; head -c 200000 /dev/zero; } > big.bed
for limit in 24 32 48; do
	rm -f oom.log
	(ulimit -v $((limit * 1024)) && exec "$bin" --bed big --out oom 2>err); rc=$?
	[ $rc -eq 1 ] || fail "exit status $rc out of memory at $limit MiB"
	grep -qF " ERROR CODE : FAIL_MEMALLOC" err || fail "no out-of-memory banner at $limit MiB"
	grep -qF "Failed to allocate" err || fail "no out-of-memory message at $limit MiB"
	grep -qF " ERROR CODE : FAIL_MEMALLOC" oom.log || fail "no banner in the log at $limit MiB"
done
exit 0
