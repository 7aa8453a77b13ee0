#!/usr/bin/env bash
# Turns the --verbose files of a one-phenotype pathway run into the input
# layout of tests/data/ref/make_pval_ref.R, so that R recomputes the run's
# p-value tables from the run's own permutation values:
#     run_to_pval.sh <run prefix> <covariate count> > pval_run.txt
# The fixture pval_run.txt came from the end-to-end fixture (make_e2e.py) by
#     vestral --ped e2e/e2e.ped --map e2e/e2e.map --sampvar e2e/e2e.pheno \
#       --pname trait --cname age --set e2e/e2e.genes --geneset e2e/e2e.sets \
#       --vestral --prolambda 1,10 --nperm 99 --seed 7 --verbose --out run
#     run_to_pval.sh run 1 > pval_run.txt
# and then `Rscript make_pval_ref.R` (in tests/data/ref) wrote
# pval_run.expected/.
set -eu
p=$1
V=$2
pheno=$(awk 'NR == 2 { print $1 }' "$p.vestral.gene.coef.txt")
# Entries and members from the gene-effect header ("gene->entry" cells)
awk -v V="$V" -v pheno="$pheno" '
NR == 1 {
	for (i = 1; i <= NF; i++) {
		n = index($i, "->"); g = substr($i, 1, n - 1); e = substr($i, n + 2)
		if (!(e in seen)) { seen[e] = ++M; name[M] = e }
		mem[seen[e]] = mem[seen[e]] " " g
	}
	printf "dims 1 %d %d 1\npheno %s\n", M - V, V, pheno
	for (k = 1; k <= M; k++) printf "entry %s%s\n", name[k], mem[k]
}' "$p.vestral.gene.coef.txt"
awk 'FNR > 1 && $4 != "NA" && !seen[$2]++ { print "varcount", $2, $4 }' "$p.vestral.gene.res"
awk 'FNR > 1 && $3 != "NA" { s = s " " $4 } END { print "pathvar" s }' "$p.vestral.pathway.res"
awk 'NF { s = s " " $2 } END { print "trueA" s }' "$p.vestral.pathway.coef.txt"
awk '{ s = ""; for (i = 1; i <= NF; i++) s = s " " $i; print "trueW" s }' "$p.vestral.trueW"
paste "$p.vestral.permA" "$p.vestral.permW" |
	awk '{ s = ""; for (i = 1; i <= NF; i++) s = s " " $i; print "perm", NR - 1 s }'
