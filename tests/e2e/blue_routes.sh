#!/usr/bin/env bash
# --freq blue through the library (VESTRAL_LAPACK=1: every order) and
# through the own routines (VESTRAL_LAPACK=off) on 240 simulated related
# samples (families of six linked across families, 120 variants), with
# three relationship matrices: the empirical one the run computes (of full
# rank, indefinite: the pseudo-inverse), twice the pedigree kinship given
# with --cor (positive definite: the Cholesky inverse) and a product of 24
# variants' counts given with --cor (rank 24: the pseudo-inverse of a
# rank-deficient matrix). The tables have the same rows, and every pHat
# agrees to print precision (6 significant digits: at most one unit of the
# last digit apart); the library runs on one thread whatever --thread says,
# so its tables at --thread 1 and 8 are the same bytes. Then the library's
# variables and an address-space limit: every run ends within its time with
# a table or a banner.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

python3 -c '
import math, random
rng = random.Random(11)
n, m, low = 240, 120, 24
pa = [-1] * n; ma = [-1] * n
for i in range(n):
    f, r = i // 6 * 6, i % 6
    if 2 <= r <= 4:
        pa[i], ma[i] = f, f + 1
    elif r == 5 and f >= 6:
        pa[i], ma[i] = f + 2, f - 4
codes = [0, 2, 3]
G = []
with open("d.fam", "w") as f:
    for i in range(n):
        f.write("F%d\tS%d\t0\t0\t%d\t1\n" % (i // 6, i, 1 + i % 2))
with open("d.bim", "w") as f:
    for j in range(m):
        f.write("1\trs%d\t0\t%d\tA\tC\n" % (j, 1000 + j))
with open("d.bed", "wb") as f:
    f.write(bytes([0x6c, 0x1b, 0x01]))
    for j in range(m):
        p = 0.1 + 0.4 * rng.random()
        a = [[0, 0] for _ in range(n)]
        for i in range(n):
            if pa[i] < 0:
                a[i] = [int(rng.random() < p), int(rng.random() < p)]
            else:
                a[i] = [a[pa[i]][rng.randrange(2)], a[ma[i]][rng.randrange(2)]]
        g = [x + y for x, y in a]
        if j < low:
            mu = sum(g) / n
            sd = math.sqrt(sum((x - mu) ** 2 for x in g) / n)
            G.append([x / sd for x in g])
        row = bytearray((n + 3) // 4)
        for i in range(n):
            row[i // 4] |= codes[g[i]] << (2 * (i % 4))
        f.write(bytes(row))
phi = [[0.0] * n for _ in range(n)]
for i in range(n):
    for j in range(i):
        v = 0.0 if pa[i] < 0 else (phi[pa[i]][j] + phi[ma[i]][j]) / 2
        phi[i][j] = phi[j][i] = v
    phi[i][i] = 0.5 if pa[i] < 0 else (1 + phi[pa[i]][ma[i]]) / 2
def write(name, cell):
    with open(name, "w") as f:
        f.write("\t".join("S%d" % i for i in range(n)) + "\n")
        for i in range(n):
            f.write("\t".join("%.10e" % cell(i, j) for j in range(n)) + "\n")
write("full.cor", lambda i, j: 2 * phi[i][j])
write("low.cor", lambda i, j: sum(z[i] * z[j] for z in G) / low)
' || fail "making the dataset"

# run <out> <VESTRAL_LAPACK> <threads> [options...]
run() {
	local out=$1 env=$2 t=$3
	shift 3
	VESTRAL_LAPACK=$env "$bin" --bfile d --freq blue --thread "$t" "$@" --out "$out" > "$out.err" 2>&1 ||
		{ cat "$out.err" >&2; fail "$out: exit status $?"; }
	[ -s "$out.estimated.maf" ] || fail "$out: no estimated.maf"
}
# same <a> <b>: the same rows, pHat within one unit of the sixth digit
same() {
	[ "$(wc -l < "$1")" -eq 121 ] || fail "$1: rows"
	cmp -s <(cut -f1-4,6 "$1") <(cut -f1-4,6 "$2") || fail "$1 and $2: rows differ"
	paste <(tail -n +2 "$1" | cut -f5) <(tail -n +2 "$2" | cut -f5) | awk -F'\t' '{
		a = $1 + 0; b = $2 + 0; d = a - b; if (d < 0) d = -d
		m = a < 0 ? -a : a
		if ($1 !~ /^-?[0-9]/ || d > 1.01e-5 * m) { print "line " NR + 1 ": " $1 " vs " $2; bad = 1 }
	} END { exit bad }' || fail "$1 and $2: pHat differs"
}

for kind in grm full low; do
	opt=()
	[ "$kind" = grm ] || opt=(--cor "$kind.cor")
	run "$kind.own" off 1 "${opt[@]}"
	run "$kind.lib1" 1 1 "${opt[@]}"
	run "$kind.lib8" 1 8 "${opt[@]}"
	same "$kind.own.estimated.maf" "$kind.lib1.estimated.maf"
	cmp -s "$kind.lib1.estimated.maf" "$kind.lib8.estimated.maf" || fail "$kind: --thread 8 changes the table"
done

# try <name> <expected status> <fragment> <command...>: the run ends within
# 60 s with the status, printing the fragment (none when empty)
try() {
	local name=$1 want=$2 frag=$3
	shift 3
	timeout 60 "$@" --bfile d --freq blue --out "$name" > "$name.err" 2>&1
	local rc=$?
	[ "$rc" -eq "$want" ] || { cat "$name.err" >&2; fail "$name: exit status $rc, not $want"; }
	[ -z "$frag" ] || grep -qF -- "$frag" "$name.err" || { cat "$name.err" >&2; fail "$name: no '$frag'"; }
}

# VESTRAL_LAPACK: off, 0 or a count; other values were read as the default
# without a word
refused="is neither off nor a number of samples"
while IFS='|' read -r val want frag; do
	try "env.$val" "$want" "$frag" env VESTRAL_LAPACK="$val" "$bin"
done <<ROWS
off|0|
0|0|
240|0|
|0|
OFF|1|VESTRAL_LAPACK [OFF] $refused
abc|1|VESTRAL_LAPACK [abc] $refused
2 |1|VESTRAL_LAPACK [2 ] $refused
-1|1|VESTRAL_LAPACK [-1] $refused
1e3|1|VESTRAL_LAPACK [1e3] $refused
ROWS
cmp -s env.0.estimated.maf grm.own.estimated.maf || fail "VESTRAL_LAPACK=0 is not the own routines"

# OPENBLAS_CORETYPE naming kernels this processor cannot run ended the run
# with SIGILL: they are set aside with a warning, and the table is the one
# of the program's own choice of kernels. Which names the processor lacks
# depends on it: 3DNow! (Opteron), FMA4 (Bulldozer), AMX (SapphireRapids),
# AVX-512 (SkylakeX).
flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { [[ " $flags " == *" $1 "* ]]; }
lacks="needs instructions this processor lacks, set aside"
rows="Skylake|names no kernel family of the library, set aside"
has 3dnow || rows+=$'\n'"Opteron|$lacks"
has fma4 || rows+=$'\n'"Bulldozer|$lacks"
has amx_tile || rows+=$'\n'"SapphireRapids|$lacks"
has avx512f || rows+=$'\n'"SkylakeX|$lacks"
while IFS='|' read -r core frag; do
	try "core.$core" 0 "OPENBLAS_CORETYPE [$core] $frag" env OPENBLAS_CORETYPE="$core" VESTRAL_LAPACK=1 "$bin"
	cmp -s "core.$core.estimated.maf" grm.lib1.estimated.maf || fail "core.$core: another table"
done <<< "$rows"

# Under an address-space limit the library's allocator looped for ever for
# its work buffer: the run now finishes, or stops with the out-of-memory
# banner and status 1 naming VESTRAL_LAPACK=off, which finishes. The
# sanitizers reserve far more address space than any such limit allows.
if ldd "$bin" 2>/dev/null | grep -qE 'lib(a|t)san'; then
	echo "blue_routes: all passed (no address-space limits under a sanitizer)"
	exit 0
fi
# capped <name> <MiB> <VESTRAL_LAPACK> <threads>: exit status in rc
capped() {
	(ulimit -v $(($2 * 1024)) && VESTRAL_LAPACK=$3 exec timeout 60 "$bin" --bfile d --freq blue --thread "$4" \
		--out "$1" > "$1.err" 2>&1)
	rc=$?
}
banners=0
for t in 1 4; do
	for cap in 160 192 256 384 512 768; do
		name=cap.$cap.$t
		capped "$name" "$cap" 1 "$t"
		case $rc in
		0) cmp -s "$name.estimated.maf" grm.lib1.estimated.maf || fail "$name: another table" ;;
		1)
			grep -qF "does not fit under the address-space limit" "$name.err" &&
				grep -qF "VESTRAL_LAPACK=off" "$name.err" || { cat "$name.err" >&2; fail "$name: no banner"; }
			banners=$((banners + 1))
			;;
		*) fail "$name: exit status $rc" ;;
		esac
	done
	capped "off.$t" 160 off "$t"
	[ "$rc" -eq 0 ] || { cat "off.$t.err" >&2; fail "off at 160 MiB, --thread $t: exit status $rc"; }
done
[ "$banners" -gt 0 ] || fail "no limit was low enough to refuse the work buffer"
capped roomy 1024 1 4
[ "$rc" -eq 0 ] || { cat roomy.err >&2; fail "the library under 1 GiB: exit status $rc"; }
echo "blue_routes: all passed"
