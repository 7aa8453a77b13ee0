#!/usr/bin/env bash
# The README's examples, run as written: every indented command of README.md
# that begins with "vestral --" (after any VAR=value settings), continuation
# lines joined, runs from its own folder beside example/data with "vestral"
# found on the PATH as the built binary. Each ends with status 0, prints no
# halt and no deprecated-option warning, prints plain text (no escape
# sequence, no carriage return, a message a line) as its output goes to a
# file, writes the files the README names
# for it (the table below; an example without a row, or a row without an
# example, fails, so the two stay in step), and its tables hold what the
# README says of them (the check of its row). The vector-path example gives
# the same matrix as the plain one on every path, and example/run.sh (make
# example) runs the same way.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
root=$(realpath "$data/../..")
readme=$root/README.md
example=$root/example
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

mkdir "$work/bin"
ln -s "$bin" "$work/bin/vestral"
export PATH="$work/bin:$PATH"

# The checks of the tables, run in the example's folder (the terminal text
# in "shown"). p-values lie in [0,1] (or are NA where the README allows it).
# in01 <file> <first column> <last column>: every cell of those columns a
# number within [0,1] or NA
in01() {
	awk -F'\t' -v a="$2" -v b="$3" 'NR > 1 { for (i = a; i <= b; i++)
		if ($i != "NA" && !($i ~ /^[-0-9.e+]+$/ && $i >= 0 && $i <= 1)) {
			print FILENAME ":" NR ": " $i; exit 1 } }' "$1" ||
		fail "$1: a value outside [0,1] in columns $2-$3"
}
# ranked <file> <value column> <asc|desc> <k>: sorted by the value, rows of
# equal value in data order (the first k columns are variants, compared by
# their index in data/dummy.bim)
ranked() {
	awk -F'\t' -v c="$2" -v dir="$3" -v k="$4" 'NR == FNR { idx[$2] = FNR; next }
		FNR == 1 { next }
		{ key = ""; for (i = 1; i <= k; i++) key = key sprintf("%06d", idx[$i])
		  if (FNR > 2) {
			if ((dir == "asc" && $c < v) || (dir == "desc" && $c > v)) { print "order at " FNR; exit 1 }
			if ($c == v && key <= prev) { print "tie not in data order at " FNR; exit 1 } }
		  v = $c; prev = key }' data/dummy.bim "$1" || fail "$1: not ranked as the README says"
}
check_qc() {
	# the four counts of sample.maf add up to the 40 variants
	awk -F'\t' 'NR > 1 && $3 + $4 + $5 + $6 != 40 { exit 1 }' res.sample.maf ||
		fail "sample.maf: counts do not add up to the variants"
	in01 res.all.maf 5 5
	in01 res.all.hwe 9 10
}
check_vestral() {
	local t
	for t in pathway gene; do
		# NPERM counts the 1000 fitted permutations
		awk -F'\t' -v n="$([ $t = gene ] && echo 3 || echo 2)" 'NR > 1 && $n != 1000 { exit 1 }' \
			"res.vestral.$t.res" || fail "vestral.$t.res: NPERM is not 1000"
	done
	in01 res.vestral.pathway.res 5 8
	in01 res.vestral.gene.res 5 8
	# a covariate row: NA in NGENE, NVARIANT, CP and CPZ
	grep -qP '^age\t1000\tNA\tNA\t[^\t]+\t[^\t]+\tNA\tNA$' res.vestral.pathway.res ||
		fail "vestral.pathway.res: the age row"
	# the gene null's two means, no undefined value, in the log
	grep -qE 'Gene-pathway coefficient \+/- : -?[0-9][-0-9.e+]*/-[0-9][-0-9.e+]*$' shown ||
		fail "vestral: the gene null's means are not in the log"
	! grep -qwi nan shown || fail "vestral: nan in the log"
	grep -q "Optimal lambda is chosen to \[" shown || fail "vestral: no penalty chosen"
}
check_cor() {
	# a header of the 13 IIDs, then a row per sample
	[ "$(wc -l < res.empi.cor)" -eq 14 ] || fail "empi.cor: not 14 lines"
	awk -F'\t' '{ n = NF; if ($NF == "") n-- } n != 13 { exit 1 }' res.empi.cor ||
		fail "empi.cor: not 13 columns"
}
check_mdr() {
	head -1 res.mdr.res | grep -qP '^SNP1\tSNP2\tP_MDR$' || fail "mdr.res: header"
	[ "$(wc -l < res.mdr.res)" -eq 101 ] || fail "mdr.res: not the 100 rows of --top 100"
	in01 res.mdr.res 3 3
	# (1 + a count) / (B + 1)
	awk -F'\t' 'NR > 1 { c = $3 * 1001 - 1; d = c - int(c + 0.5); if (d < -0.01 || d > 0.01) exit 1 }' \
		res.mdr.res || fail "mdr.res: a P_MDR that is no count over 1001"
	ranked res.mdr.res 3 asc 2
}
check_mdrall() {
	head -1 res.mdr.res | grep -qP '^SNP1\tSNP2\tBAL_ACC$' || fail "mdr.res (all): header"
	in01 res.mdr.res 3 3
	# every pair once, in the order of enumeration: (0,1), (0,2), .., (38,39)
	awk -F'\t' 'NR == FNR { idx[$2] = FNR - 1; next } FNR == 1 { next }
		{ if (idx[$1] != a || idx[$2] != b) { print "row " FNR ": " $1 " " $2; bad = 1; exit 1 }
		  if (++b == 40) { a++; b = a + 1 } }
		END { if (!bad && a != 39) { print "rows end before pair " a " " b; exit 1 } }' \
		a=0 b=1 data/dummy.bim res.mdr.res ||
		fail "mdr.res (all): not every pair in the order of enumeration"
}
check_hmdr() {
	head -1 res.mdr.res | grep -qP '^SNP1\tBAL_ACC$' || fail "hmdr: mdr.res header"
	[ "$(wc -l < res.mdr.res)" -eq 21 ] || fail "hmdr: mdr.res not the 20 rows of --top 20"
	ranked res.mdr.res 2 desc 1
	head -1 res.hmdr.res | grep -qP '^COMBIN\tBAL_ACC$' || fail "hmdr.res: header"
	in01 res.hmdr.res 2 2
	[ "$(awk -F'\t' 'NR > 1 { print split($1, a, ",") }' res.hmdr.res | sort -u | tr '\n' ' ')" = "2 3 4 " ] ||
		fail "hmdr.res: combinations not of 2, 3 and 4 variants"
	grep -q "the MDR search of order \[1\] runs and writes its table" shown ||
		fail "hmdr: the log does not say that the search writes its table"
}

# fragment of the command | files it writes, as the README names them | check
expected=(
	"--freq all --hwe all --miss|res.log res.all.maf res.sample.maf res.all.hwe res.sample.miss.lst res.variant.miss.lst res.family.miss.lst|check_qc"
	"--vestral --cv 5|res.vestral.opti.res res.vestral.pathway.res res.vestral.gene.res res.vestral.pathway.coef.txt res.vestral.gene.coef.txt|check_vestral"
	"--makecor --thread 8|res.empi.cor|check_cor"
	"--mdr --order 2 --top 100|res.mdr.res|check_mdr"
	"--mdr --order 2 --out|res.mdr.res|check_mdrall"
	"--mdr --hmdr 3|res.mdr.res res.hmdr.res|check_hmdr"
	"VESTRAL_SIMD=sse2|res.empi.cor|check_cor"
)

# The commands, one a line
awk '
	cont { l = $0; sub(/^ +/, "", l); cmd = cmd " " l }
	!cont {
		if ($0 !~ /^    ([A-Za-z_][A-Za-z0-9_]*=[^ ]* )*vestral --/) next
		cmd = substr($0, 5)
	}
	{
		if (cmd ~ /\\$/) { sub(/ *\\$/, "", cmd); cont = 1; next }
		cont = 0; print cmd
	}' "$readme" > "$work/commands"
n=$(wc -l < "$work/commands")
[ "$n" -ge ${#expected[@]} ] || fail "only $n example command(s) found in README.md"

declare -A used
i=0
while IFS= read -r cmd; do
	i=$((i + 1))
	row=""
	for e in "${expected[@]}"; do
		if [[ "$cmd" == *"${e%%|*}"* ]]; then
			[ -z "$row" ] || fail "README example '$cmd' matches two rows of the table"
			row=$e
		fi
	done
	[ -n "$row" ] || fail "README example '$cmd' has no row in the table of this test"
	used["${row%%|*}"]=1
	dir=$work/ex$i
	mkdir "$dir"
	ln -s "$example/data" "$dir/data"
	(cd "$dir" && eval "$cmd") > "$dir/out" 2>&1; rc=$?
	plain "$dir/out" > "$dir/shown"
	[ $rc -eq 0 ] || { tail -20 "$dir/shown" >&2; fail "'$cmd' exit status $rc"; }
	! grep -q "HALTED" "$dir/shown" || fail "'$cmd' halted"
	! grep -qi "deprecated" "$dir/shown" || fail "'$cmd' uses a deprecated option"
	# Sent to a file, standard error is plain text, a message a line
	! grep -q $'[\x1b\r]' "$dir/out" || fail "'$cmd': escape sequence or carriage return"
	! grep -nE '[^ ]\[[A-Za-z_][A-Za-z0-9_:]*\] ' "$dir/out" >&2 ||
		fail "'$cmd': two messages on a line"
	files=${row#*|}
	for f in ${files%|*}; do
		[ -s "$dir/$f" ] || fail "'$cmd' did not write $f"
	done
	(cd "$dir" && ${row##*|}) || exit 1
	echo "$cmd" > "$dir/cmd"
done < "$work/commands"
for e in "${expected[@]}"; do
	[ -n "${used["${e%%|*}"]:-}" ] || fail "no README example matches '${e%%|*}'"
done

# Diagnostics: the narrowed vector paths write the matrix of the plain run
plainDir=$(grep -l -- "--makecor --thread 8" "$work"/ex*/cmd | head -1)
plainDir=${plainDir%/cmd}
simdCmd=$(grep -- "VESTRAL_SIMD=sse2" "$work/commands")
for level in sse2 avx2 avx512; do
	dir=$work/simd_$level
	mkdir "$dir"
	ln -s "$example/data" "$dir/data"
	(cd "$dir" && eval "${simdCmd/VESTRAL_SIMD=sse2/VESTRAL_SIMD=$level}") > /dev/null 2>&1 ||
		fail "VESTRAL_SIMD=$level run failed"
	cmp -s "$plainDir/res.empi.cor" "$dir/res.empi.cor" ||
		fail "VESTRAL_SIMD=$level writes another matrix than the plain run"
done

# make example: example/run.sh on a copy of the folder
cp -r "$example" "$work/copy"
bash "$work/copy/run.sh" "$bin" > "$work/run.out" 2>&1; rc=$?
plain "$work/run.out" > "$work/run.shown"
[ $rc -eq 0 ] || { tail -20 "$work/run.shown" >&2; fail "example/run.sh exit status $rc"; }
! grep -qi "deprecated" "$work/run.shown" || fail "example/run.sh uses a deprecated option"
for f in example_run.founders.maf example_run.all.hwe example_run.sample.miss.lst \
	example_pathway.vestral.pathway.res example_pathway.vestral.gene.res; do
	[ -s "$work/copy/$f" ] || fail "example/run.sh did not write $f"
done
echo "PASS"
