#!/bin/bash
# Runs fuzz targets of build-fuzz for a while, all the given ones at once
# (give three or four: the machine is shared).
#   fuzz/run.sh SECONDS TARGET...      (e.g. fuzz/run.sh 600 fuzz_regex fuzz_stream)
# Each target works in build-fuzz/run/<target>/: the growing corpus (seeded
# from fuzz/corpus/<target> and fuzz/regressions/<target>), the artifacts of
# its findings (crash-*, timeout-*, oom-*), and log-<worker>-<n>.txt per session.
# Sessions last one minute at most and start again with the grown corpus
# until the time is used: a halt abandons what the run holds (as the process
# exit would), so a long session would only grow, and a finding ends a
# session but not the run. summary.txt gets the executions and seconds.
# Leaks are not looked for (-detect_leaks=0): for the same reason every
# halted input would count, and libFuzzer would run each of them twice.
# FUZZ_BIN names another folder of target binaries (default build-fuzz/fuzz),
# e.g. a copy, so that the build can change while targets run.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECS=$1; shift
# FUZZ_WORKERS=N runs N sessions of each target side by side on the shared
# corpus (the executions of all of them are summed).
WORKERS=${FUZZ_WORKERS:-1}
BIN=${FUZZ_BIN:-$ROOT/build-fuzz/fuzz}
loop() {
	local t=$1 w=$2 start=$3 W="$ROOT/build-fuzz/run/$1" n=0 left
	while :; do
		left=$(( SECS - ($(date +%s) - start) ))
		[ "$left" -le 0 ] && break
		[ "$left" -gt 60 ] && left=60
		n=$((n + 1))
		# Processor time of the session, where GNU time is installed
		local timer=()
		[ -x /usr/bin/time ] && timer=(/usr/bin/time -o "cpu-$w-$n.txt" -f "%U %S")
		(cd "$W" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
			"${timer[@]}" "$BIN/$t" -timeout=1 -rss_limit_mb=2048 -max_len=2048 -detect_leaks=0 \
			-max_total_time="$left" -print_final_stats=1 -dict="$ROOT/fuzz/fuzz.dict" \
			-artifact_prefix="$W/" corpus > "log-$w-$n.txt" 2>&1)
	done
}
one() {
	local t=$1 W="$ROOT/build-fuzz/run/$1" start=$(date +%s) execs
	mkdir -p "$W/corpus"
	rm -f "$W"/log-*.txt "$W"/cpu-*.txt
	cp -n "$ROOT/fuzz/corpus/$t"/* "$W/corpus/" 2>/dev/null
	[ -d "$ROOT/fuzz/regressions/$t" ] && cp -n "$ROOT/fuzz/regressions/$t"/* "$W/corpus/" 2>/dev/null
	for w in $(seq 1 "$WORKERS"); do loop "$t" "$w" "$start" & done
	wait
	execs=$(cat "$W"/log-*.txt | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
	# Processor seconds of the sessions (user and system): on a shared
	# machine the executions per processor second tell more than per second
	cpu=$(cat "$W"/cpu-*.txt 2>/dev/null | awk 'NF == 2 {s += $1 + $2} END {printf "%.0f", s}')
	echo "$t executions $execs seconds $(( $(date +%s) - start )) cpu_seconds $cpu workers $WORKERS sessions $(ls "$W"/log-*.txt | wc -l) findings $(ls "$W" | grep -cE '^(crash|timeout|oom|leak|slow-unit)-')" > "$W/summary.txt"
}
for t in "$@"; do one "$t" & done
wait
cat "$ROOT"/build-fuzz/run/*/summary.txt 2>/dev/null
