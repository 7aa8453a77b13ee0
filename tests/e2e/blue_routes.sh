#!/usr/bin/env bash
# --freq blue through the library (VESTRAL_LAPACK=1: every order) and
# through the own routines (VESTRAL_LAPACK=off) on 240 simulated related
# samples: a relationship matrix of full rank (600 variants, Cholesky) and
# one of low rank (40 variants, the pseudo-inverse). The tables have the
# same rows, and every pHat agrees to print precision (6 significant
# digits: at most one unit of the last digit apart); at --thread 1 and 8
# the library's tables agree the same way.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

python3 -c '
import random, sys
rng = random.Random(11)
n = 240
pa = [-1] * n; ma = [-1] * n
for i in range(n):
    f, r = i // 6 * 6, i % 6
    if 2 <= r <= 4:
        pa[i], ma[i] = f, f + 1
    elif r == 5 and f >= 6:
        pa[i], ma[i] = f + 2, f - 4
codes = [0, 2, 3]
for name, m in (("full", 600), ("low", 40)):
    with open(name + ".fam", "w") as f:
        for i in range(n):
            f.write("F%d\tS%d\t0\t0\t%d\t1\n" % (i // 6, i, 1 + i % 2))
    with open(name + ".bim", "w") as f:
        for j in range(m):
            f.write("1\trs%d\t0\t%d\tA\tC\n" % (j, 1000 + j))
    with open(name + ".bed", "wb") as f:
        f.write(bytes([0x6c, 0x1b, 0x01]))
        for j in range(m):
            p = 0.1 + 0.4 * rng.random()
            a = [[0, 0] for _ in range(n)]
            for i in range(n):
                if pa[i] < 0:
                    a[i] = [int(rng.random() < p), int(rng.random() < p)]
                else:
                    a[i] = [a[pa[i]][rng.randrange(2)], a[ma[i]][rng.randrange(2)]]
            row = bytearray((n + 3) // 4)
            for i in range(n):
                row[i // 4] |= codes[a[i][0] + a[i][1]] << (2 * (i % 4))
            f.write(bytes(row))
' || fail "making the datasets"

# run <out> <env value> <dataset> <threads>
run() {
	VESTRAL_LAPACK=$2 "$bin" --bfile "$3" --freq blue --thread "$4" --out "$1" > "$1.err" 2>&1 ||
		{ cat "$1.err" >&2; fail "$1: exit status $?"; }
	[ -s "$1.estimated.maf" ] || fail "$1: no estimated.maf"
}
# same <a> <b>: the same rows, pHat within one unit of the sixth digit
same() {
	cmp -s <(cut -f1-4,6 "$1") <(cut -f1-4,6 "$2") || fail "$1 and $2: rows differ"
	paste <(tail -n +2 "$1" | cut -f5) <(tail -n +2 "$2" | cut -f5) | awk -F'\t' '{
		a = $1 + 0; b = $2 + 0; d = a - b; if (d < 0) d = -d
		m = a < 0 ? -a : a
		if (d > 1.01e-5 * m) { print "line " NR + 1 ": " $1 " vs " $2; bad = 1 }
	} END { exit bad }' || fail "$1 and $2: pHat differs"
}

for d in full low; do
	run "$d.own" off "$d" 1
	run "$d.lib1" 1 "$d" 1
	run "$d.lib8" 1 "$d" 8
	same "$d.own.estimated.maf" "$d.lib1.estimated.maf"
	same "$d.lib1.estimated.maf" "$d.lib8.estimated.maf"
done
echo "blue_routes: all passed"
