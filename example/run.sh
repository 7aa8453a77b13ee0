#!/usr/bin/env bash
# Runs the bundled examples with the given vestral binary (default: the build
# folder next to this one):
#  1. prints the version, then loads the small PLINK binary dataset in data/
#     (13 samples, 40 variants made with plink1.9 --dummy) and writes its
#     allele frequencies, Hardy-Weinberg tests and call-rate tables under the
#     prefix example_run;
#  2. runs the pathway analysis on the simulated dataset data/pathway.*
#     (300 samples, 40 genes, 6 pathways; made by make_example.py, where the
#     pathway PW4 carries a rare-variant signal on the trait) with fixed
#     penalties and 199 permutations, and writes the pathway and gene tables
#     under the prefix example_pathway.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/vestral}")
cd "$here"
"$bin" --version
"$bin" --bed data/dummy --freq --hwe all --miss --seed 1 --out example_run
echo "Example finished; see $here/example_run.log and the example_run.* tables"

# A penalty of 100 on both levels converges in about 20 iterations for every
# permutation of this dataset; much smaller ones (10 and below) leave some
# permutation fits short of convergence.
"$bin" --bed data/pathway --sampvar data/pathway.pheno --pname trait --cname age \
	--set data/pathway.genes --geneset data/pathway.sets \
	--vestral --nperm 199 --seed 7 --prolambda 100 --thread 2 --out example_pathway
echo "Pathway example finished; see $here/example_pathway.log, the pathway table" \
	"$here/example_pathway.vestral.pathway.res and the gene table" \
	"$here/example_pathway.vestral.gene.res (PW4 carries the simulated signal)"
