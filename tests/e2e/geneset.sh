#!/usr/bin/env bash
# Gene definitions and gene sets end to end on tests/data/plink/dummy: the
# variant index's status file, the manager's notices for each layout and for
# the gene-set file, several gene files merged, --gsetconsec, a gene listed
# twice for a set (on tests/data/vestral/e2e), error 91 when
# no gene is left, and the refusals of bad files and options, each naming
# what it refuses.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/plink
v=$(realpath "$2")/vestral/e2e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
# run <options...>: exit status in rc, the terminal text in shown
run() {
	"$bin" --seed 1 --bfile "$data/dummy" "$@" 2>err; rc=$?
	plain err > shown
}
has() { grep -qF -- "$1" shown || { cat shown >&2; fail "$2: lacks '$1'"; }; }

printf 'GA snp0\nGA snp1\nGB snp2\nGB snp3\nintergenic snp4\nGC snpNONE\n' > paired.txt
printf 'GD\nsnp8\nsnp9\nEND\n\nGA\nsnp5\nEND\n' > plink.set
printf 'GE snp10 snp11 snp12\nGB snp13\n' > list.txt
printf 'P1 GA GB\nP2 GC GA GA\nP3\n' > sets.txt

# Paired file and gene-set file; the status file of the variant index
run --set paired.txt --geneset sets.txt --verbose
[ $rc -eq 0 ] || { cat shown >&2; fail "paired run exit status $rc"; }
has "Given gene definition is paired form or list form" "paired"
has "Given gene-set is identified as paired form" "paired"
has "6 lines retrieved from gene definition file [paired.txt]" "paired"
has "0 entries have ignored in this gene-set" "paired"
has "[3 gene-sets] loaded from [sets.txt]" "paired"
has "2 gene set loaded" "paired"
has "Mapping status is exported to [res.variant.map.res]" "paired"
[ "$(cut -f1 res.variant.map.res | tr '\n' ' ')" = "1 2 X XY Y MT " ] ||
	fail "status file chromosomes: $(cut -f1 res.variant.map.res | tr '\n' ' ')"
head -1 res.variant.map.res | grep -q "^1	snp0\[1017\]	snp1\[2017\]" || fail "status file line"
grep -qF "2 gene set loaded" res.log || fail "notice not in the log"

# Three files, three layouts, one gene map
rm -f res.variant.map.res
run --set paired.txt,plink.set,list.txt --geneset sets.txt
[ $rc -eq 0 ] || { cat shown >&2; fail "merged run exit status $rc"; }
has "Given gene definition is PLINK form" "merged"
has "Given gene definition is list form" "merged"
has "4 gene set loaded" "merged"
[ ! -e res.variant.map.res ] || fail "status file written without --verbose"

# Consecutive gene sets
run --set paired.txt,plink.set,list.txt --gsetconsec 2
[ $rc -eq 0 ] || { cat shown >&2; fail "--gsetconsec exit status $rc"; }
has "[2 gene-sets] defined by [--gsetconsec 2]" "--gsetconsec"

# An empty line in the gene-set file is skipped. Fault prevented: it stopped
# the run ("incomplete data in line [2]")
printf 'P1 GA\n\nP2 GB\n' > blank.txt
run --set paired.txt --geneset blank.txt
[ $rc -eq 0 ] || { cat shown >&2; fail "blank gene-set line: exit status $rc"; }
has "[2 gene-sets] loaded from [blank.txt]" "blank gene-set line"

# A gene listed again for a set counts once, with a note; the two-gene rule
# counts distinct genes. Fault prevented: the repeat was analysed twice (two
# rows of the gene, its variants counted twice in NVARIANT) and "P2 G4 G4"
# passed as a set of two genes
printf 'P1 G1 G2 G1 G3\nP2 G4 G4\nP3 G7 G8\nP3 G9 G8\n' > dup.sets
printf 'P1 G1 G2 G3\nP2 G4\nP3 G7 G8 G9\n' > once.sets
for s in once dup; do
	"$bin" --ped "$v/e2e.ped" --map "$v/e2e.map" --set "$v/e2e.genes" --geneset $s.sets \
		--sampvar "$v/e2e.pheno" --pname trait --vestral --prolambda 1,10 --nperm 9 --seed 7 \
		--out $s 2>err; rc=$?
	plain err > shown
	[ $rc -eq 0 ] || { cat shown >&2; fail "repeated genes ($s): exit status $rc"; }
done
has "Gene [G1] is listed more than once in gene set [P1] (line [1] of [dup.sets]), counted once" "repeated genes"
has "Gene [G4] is listed more than once in gene set [P2] (line [2] of [dup.sets]), counted once" "repeated genes"
has "Gene [G8] is listed more than once in gene set [P3] (line [4] of [dup.sets]), counted once" "repeated genes"
for t in pathway gene; do
	cmp -s once.vestral.$t.res dup.vestral.$t.res || fail "repeated genes: $t table differs"
done
[ "$(cut -f1 dup.vestral.pathway.res | tr '\n' ' ')" = "PATHWAY P1 P3 " ] ||
	fail "repeated genes: pathways $(cut -f1 dup.vestral.pathway.res | tr '\n' ' ')"

# No gene left: error 91 (a gene-set file alone, or no variant of the
# dataset named)
printf 'GX snpNONE\nGY snpNONE2\n' > none.txt
for args in "--geneset sets.txt" "--set none.txt"; do
	# shellcheck disable=SC2086
	run $args
	[ $rc -eq 1 ] || fail "'$args' exit status $rc, expected 1"
	has "No gene definition left after matching with dataset" "'$args'"
	has "ERROR CODE : NULL_GENEDEF" "'$args'"
	grep -qF "No gene definition left after matching with dataset" res.log ||
		fail "'$args' error not in the log"
done

# Refusals: each row the options and a fragment the message must hold
printf 'G1 snp0\nG2 snp1\nG1 snp2\n' > split.txt
printf 'G1\nsnp0\nEND\nEND\n' > end.set
: > empty.txt
printf '1 100 200 G1\n' > ranged.txt
while IFS='|' read -r msg args; do
	[ -n "$msg" ] || continue
	# shellcheck disable=SC2086
	run $args
	[ $rc -eq 1 ] || fail "'$args' exit status $rc, expected 1"
	has "$msg" "'$args'"
	has "HALTED in" "'$args'"
done <<'ROWS'
Set identifier [G1] is duplicated [3] line (file [split.txt])|--set split.txt
END identifier used double times at [4] line (file [end.set])|--set end.set
Given gene-set file have empty content! (file [empty.txt])|--set empty.txt
Argument [setspan] is not valid option name (file [ranged.txt])|--set ranged.txt
Failed to open [1] th gene-set definition file [missing.txt]|--set paired.txt,missing.txt
Failed to open [Gene-set definition] file [missing.txt]|--set paired.txt --geneset missing.txt
[--gsetconsec] option and [--geneset] option are mutually exclusive!|--set paired.txt --geneset sets.txt --gsetconsec 2
Option [--gsetconsec] requires range of finite bounds 1 <= lower <= upper|--set paired.txt --gsetconsec 3~2
Option [--gsetconsec] requires range of finite bounds 1 <= lower <= upper|--set paired.txt --gsetconsec >2
ROWS
exit 0
