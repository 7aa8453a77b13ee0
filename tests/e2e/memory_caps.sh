#!/usr/bin/env bash
# Under an address-space limit every run of the bundled pathway example ends
# within seconds: with its result, or with status 1 and the out-of-memory
# banner on the terminal and in the log; never a system error, never a hang.
# Threads the limit leaves no room for are done without, with a NOTE. (A
# thread that could not be made stopped the run with "SYSERR: Failed to
# create thread"; a halt whose banner needed memory ended with status 1 and
# nothing printed.) The sanitizers reserve far more address space than any
# such limit allows.
set -u
bin=$(realpath "$1")
example=$(realpath "$2/../../example/data")
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lib/processors.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

if ldd "$bin" 2>/dev/null | grep -qE 'lib(a|t)san'; then
	echo "sanitizer build: skipped"
	exit 0
fi

# Runs the example under a limit of $1 MiB with $2 threads; sets $outcome
# to "done" or "oom" and fails on anything else.
outcome=
capped() {
	local cap=$1 threads=$2 rc
	rm -f cap.*
	(ulimit -v $((cap * 1024)) && exec timeout 60 "$bin" --bed "$example/pathway" \
		--sampvar "$example/pathway.pheno" --pname trait --cname age \
		--set "$example/pathway.genes" --geneset "$example/pathway.sets" \
		--vestral --cv 2 --nperm 19 --seed 7 --thread "$threads" --out cap 2>err >/dev/null)
	rc=$?
	plain err > shown
	[ $rc -ne 124 ] || fail "$cap MiB, $threads threads: no end within 60 s"
	! grep -q "SYSERR" shown || fail "$cap MiB, $threads threads: $(grep SYSERR shown)"
	if [ $rc -eq 0 ]; then
		grep -qF "VESTRAL successfully complete" shown || fail "$cap MiB: no closing line"
		[ -s cap.vestral.pathway.res ] || fail "$cap MiB, $threads threads: no pathway table"
		outcome=done
		return
	fi
	[ $rc -eq 1 ] || fail "$cap MiB, $threads threads: exit status $rc"
	grep -qF " ERROR CODE : FAIL_MEMALLOC" shown ||
		fail "$cap MiB, $threads threads: status 1 without the out-of-memory banner"
	# Once the log file is open, the banner is in it too
	if [ -e cap.log ]; then
		grep -qF " ERROR CODE : FAIL_MEMALLOC" cap.log ||
			fail "$cap MiB, $threads threads: no out-of-memory banner in the log"
	fi
	outcome=oom
}

# From a limit that leaves no room for a thread's stack to one that leaves
# room for all; both outcomes, and the threads done without, must be seen
n_done=0 n_oom=0 n_short=0
for threads in 1 4; do
	for cap in $(seq 10 6 70); do
		capped "$cap" "$threads"
		[ "$outcome" = done ] && n_done=$((n_done + 1))
		[ "$outcome" = oom ] && n_oom=$((n_oom + 1))
		grep -qF "threads could be made" shown && n_short=$((n_short + 1))
		grep -qF "No thread could be made" shown && n_short=$((n_short + 1))
	done
done
[ $n_done -gt 0 ] || fail "no limit let the example finish"
[ $n_oom -gt 0 ] || fail "no limit ran the example out of memory"
[ $n_short -gt 0 ] || fail "no limit left the pool short of threads"

# The pathway analysis with --cv 2 at up to 8 threads, under limits where it
# runs out of memory once the log is open: the banner on the terminal and in
# the log. The run needs about 20 MiB and 8 MiB (a thread's stack) for each
# thread, and runs out in bands of the 20 MiB below that: the window is 40 to
# 60 MiB at 5 threads or more, lower where fewer processors allow fewer
# threads, and never below the 11 MiB the log needs.
threads=$(allowed_processors)
[ "$threads" -le 8 ] || threads=8
top=$((21 + 8 * threads))
[ $top -le 59 ] || top=59
low=$((top - 18))
[ $low -ge 11 ] || low=11
n_oom=0
for cap in $(seq $low 2 $top); do
	capped "$cap" "$threads"
	[ "$outcome" = oom ] || continue
	n_oom=$((n_oom + 1))
	[ -e cap.log ] || fail "$cap MiB: out of memory with no log file"
done
[ $n_oom -gt 0 ] || fail "no limit from $low to $top MiB ran --cv 2 out of memory at $threads threads"
exit 0
