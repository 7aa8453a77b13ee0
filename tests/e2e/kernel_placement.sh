#!/usr/bin/env bash
# Every function the sources mark KD_HOT_KERNEL starts on a 64-byte line of
# the binary, and one marked KD_HOT_KERNEL_AT(n) n bytes past one (each of
# its instances and clones, the cold parts aside), so that no change
# elsewhere in the program moves a hot loop to a slower place. A marker
# that names no function of the binary fails too.
set -u
bin=$(realpath "$1")
root=$(realpath "$2/../..")
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v nm > /dev/null || fail "nm is needed"

# The name defined after each marker, the identifier before the first "("
# that is not part of an attribute, and its offset
marks=$(grep -rl --include='*.cpp' KD_HOT_KERNEL "$root/core" "$root/utils" "$root/dataset" \
	"$root/input" "$root/output" "$root/analyses" "$root/app" |
	xargs awk '
		/^KD_HOT_KERNEL$/ { take = 1; off = 0; next }
		/^KD_HOT_KERNEL_AT\([0-9]+\)$/ { take = 1; off = $0; gsub(/[^0-9]/, "", off); next }
		take {
			line = $0
			gsub(/__attribute__\(\([^)]*(\([^)]*\))?[^)]*\)\)/, "", line)
			if (match(line, /[A-Za-z_][A-Za-z0-9_:]*\(/)) {
				name = substr(line, RSTART, RLENGTH - 1)
				sub(/.*::/, "", name)
				print name ":" off
			}
			take = 0
		}' | sort -u)
[ -n "$marks" ] || fail "no KD_HOT_KERNEL function found in the sources"

# "address name symbol": the name of the function itself, not of a function
# named in its template arguments or lambdas (a lambda's template instance
# names the function the lambda lies in)
syms=$(nm -C "$bin" | awk '$2 ~ /^[tTW]$/ && !/\[clone \.cold/ {
	sym = $0
	sub(/^[^ ]+ [^ ]+ /, "", sym)
	s = sym
	gsub(/ \[clone [^]]*\]/, "", s)
	gsub(/\(anonymous namespace\)/, "anon", s)
	while (gsub(/<[^<>]*>/, "", s)) {}
	while (gsub(/\{[^{}]*\}/, "L", s)) {}
	while (gsub(/\([^()]*\)/, "", s)) {}
	sub(/( const| volatile)+$/, "", s)
	sub(/.*[ :]/, "", s)
	print $1, s, sym
}')
n=0
for mark in $marks; do
	name=${mark%:*}
	off=${mark#*:}
	hits=$(printf '%s\n' "$syms" | awk -v n="$name" '$2 == n' || true)
	[ -n "$hits" ] || fail "$name: marked, but not in the binary"
	while read -r addr _ sym; do
		[ $((16#$addr % 64)) -eq "$off" ] ||
			fail "$sym starts at 0x$addr, $((16#$addr % 64)) bytes past a 64-byte line, not $off"
		n=$((n + 1))
	done <<< "$hits"
done
echo "$n functions of $(echo "$marks" | wc -l) marked names start where they are marked to"
