#!/usr/bin/env bash
# Runs whose standard streams go nowhere. A reader that stops early (head)
# or a pipe closed before the run starts loses the messages only: the run
# goes on to the same tables and the same log, and ends with its own exit
# status. A descriptor among 0-2 closed at start-up is not where the log
# lands, so the log holds each message once. A file of the run that meets a
# closed pipe still stops it with a message.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
ex=$(realpath "$data/../../example/data")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
args="--bed $ex/pathway --sampvar $ex/pathway.pheno --pname trait --cname age
	--set $ex/pathway.genes --geneset $ex/pathway.sets --vestral --nperm 20 --seed 7
	--prolambda 100 --thread 2 --out run"
# The log without its times and dates
norm() {
	sed -E 's/[0-9.]+(min\.)?[0-9.]*m?sec\./T/g;
		s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/D/g' "$1"
}
# The run's files into a folder of their own
keep() { mkdir "$1" && mv run.* "$1"/; }

# shellcheck disable=SC2086
"$bin" $args 2> /dev/null || fail "reference run failed"
keep ref
[ -s ref/run.vestral.pathway.res ] || fail "reference run: no pathway table"

# A pipe whose reader is gone before the run starts: a FIFO opened for
# writing while a reader holds it, then the reader closed
mkfifo fifo
exec 4<> fifo 3> fifo
exec 4<&-

# shellcheck disable=SC2086
for name in head_merged head_stderr closed_stderr closed_both no_stderr no_stdout no_stdin; do
	case $name in
	head_merged) "$bin" $args 2>&1 | head -n 1 > /dev/null; rc=${PIPESTATUS[0]} ;;
	head_stderr) "$bin" $args 2>&1 > /dev/null | head -n 1 > /dev/null; rc=${PIPESTATUS[0]} ;;
	closed_stderr) "$bin" $args 2>&3; rc=$? ;;
	closed_both) "$bin" $args >&3 2>&3; rc=$? ;;
	no_stderr) "$bin" $args 2>&-; rc=$? ;;
	no_stdout) "$bin" $args >&- 2> /dev/null; rc=$? ;;
	no_stdin) "$bin" $args <&- 2> /dev/null; rc=$? ;;
	esac
	keep "$name"
	[ "$rc" -eq 0 ] || fail "$name: exit status $rc"
	for f in ref/run.*; do
		base=${f#ref/}
		[ "$base" = run.log ] && continue
		cmp -s "$f" "$name/$base" || fail "$name: $base differs from the reference run"
	done
	diff <(norm ref/run.log) <(norm "$name/run.log") >&2 ||
		fail "$name: the log differs from the reference run's"
done
exec 3>&-

# The log on a pipe whose reader leaves at once: the run stops and says so
rm -f fifo
mkfifo run.log
: < run.log &
# shellcheck disable=SC2086
"$bin" $args 2> err; rc=$?
wait
[ "$rc" -eq 1 ] || fail "log on a closed pipe: exit status $rc"
grep -qF "Failed to write log file [run.log]" err || { cat err >&2; fail "log on a closed pipe: no message"; }
exit 0
