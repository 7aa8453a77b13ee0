#!/usr/bin/env python3
"""Makes the small simulated pathway dataset of the bundled example.

Made with:  python3 example/make_example.py
(writes example/data/pathway.*; the output folder may be given as the only
argument). Standard library only; the fixed seed makes every byte of the
output the same on every run.

What it writes, all under the prefix "pathway":
  pathway.bed/.bim/.fam  300 unrelated samples (founders, one per family) and
                         the variants of 40 genes of 3 to 15 variants each on
                         chromosomes 1, 2 and 3, plus a few intergenic
                         variants; minor allele frequencies mostly 0.2%-3%,
                         a few common ones (10%-35%); about 0.2% of the
                         genotypes missing. Variant-major BED, minor allele
                         first in the BIM.
  pathway.genes          the gene definitions as "gene variant" pairs, one
                         line per variant, each gene's lines together
                         (--set).
  pathway.sets           six pathways PW1 to PW6 of 3 to 8 genes, one line
                         "pathway gene gene ..." each; PW1, PW2, PW3, PW5 and
                         PW6 share some genes (--geneset).
  pathway.pheno          header "FID IID trait age": the continuous
                         phenotype "trait" and the covariate "age" (years);
                         two samples lack the trait ("-9") (--sampvar).

The signal: the trait is 0.02 x (age - 50) + 0.75 x (the number of rare
minor alleles a sample carries over the genes of PW4) + standard normal
noise, centred to mean 0. PW4 shares no gene with another pathway, so only
PW4 should come out with a small permutation p-value; the other five carry
no signal.
"""

import os
import random
import sys

SEED = 20261214
N_SAMPLE = 300
CHROMS = ((1, 15), (2, 14), (3, 11))  # chromosome, genes on it
RARE_MAF = (0.002, 0.03)
COMMON_MAF = (0.10, 0.35)
P_COMMON_IN_GENE = 0.15  # chance that a gene also holds one common variant
N_INTERGENIC = 4  # common variants between genes, in no gene
P_MISSING = 0.002
SIGNAL_PATHWAY = "PW4"
SIGNAL_EFFECT = 0.75  # trait shift per rare minor allele in the PW4 genes
AGE_EFFECT = 0.02  # per year from 50
MISSING_TRAIT = (17, 203)  # samples (0-based) with no trait value

# Pathway -> gene numbers (1-based); PW4 is kept apart from the others.
PATHWAYS = {
    "PW1": (1, 2, 3, 4, 5, 6),
    "PW2": (5, 6, 7, 8, 9, 10, 11, 12),
    "PW3": (13, 14, 15, 16, 17),
    "PW4": (18, 19, 20, 21, 22),
    "PW5": (23, 24, 25, 26, 27, 28, 29, 2),
    "PW6": (30, 31, 32, 16),
}

BASES = "ACGT"


def gene_name(i):
    return "GENE%02d" % i


def draw_genotypes(rng, maf):
    """Minor-allele counts (None = missing) of every sample; a rare variant
    is redrawn until someone carries it, so no variant is monomorphic."""
    while True:
        calls = []
        for _ in range(N_SAMPLE):
            if rng.random() < P_MISSING:
                calls.append(None)
            else:
                calls.append((rng.random() < maf) + (rng.random() < maf))
        if any(c for c in calls if c):
            return calls


def bed_bytes(calls):
    """One variant-major BED record: minor allele is allele 1 of the BIM,
    so 0 copies -> 0b11, 1 -> 0b10, 2 -> 0b00, missing -> 0b01."""
    code = {0: 3, 1: 2, 2: 0, None: 1}
    out = bytearray((N_SAMPLE + 3) // 4)
    for i, c in enumerate(calls):
        out[i // 4] |= code[c] << (2 * (i % 4))
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data")
    os.makedirs(out_dir, exist_ok=True)
    prefix = os.path.join(out_dir, "pathway")
    rng = random.Random(SEED)

    # Variants: genes laid out along each chromosome, intergenic common
    # variants in some of the gaps
    variants = []  # (chrom, name, pos, a1, a2, maf, gene number or 0)
    gene_vars = {}
    gene_no = 0
    intergenic_left = N_INTERGENIC
    for chrom, n_genes in CHROMS:
        pos = rng.randint(500000, 900000)
        for _ in range(n_genes):
            gene_no += 1
            n_var = rng.randint(3, 15)
            common_at = rng.randrange(n_var) if rng.random() < P_COMMON_IN_GENE else -1
            names = []
            for v in range(n_var):
                pos += rng.randint(40, 2500)
                if v == common_at:
                    maf = rng.uniform(*COMMON_MAF)
                else:
                    lo, hi = RARE_MAF
                    maf = lo * (hi / lo) ** rng.random()  # log-uniform
                a1, a2 = rng.sample(BASES, 2)
                name = "%d:%d" % (chrom, pos)
                variants.append((chrom, name, pos, a1, a2, maf, gene_no))
                names.append(name)
            gene_vars[gene_no] = names
            pos += rng.randint(30000, 400000)
            if intergenic_left and rng.random() < 0.15:
                intergenic_left -= 1
                a1, a2 = rng.sample(BASES, 2)
                variants.append((chrom, "%d:%d" % (chrom, pos), pos, a1, a2,
                                 rng.uniform(*COMMON_MAF), 0))
                pos += rng.randint(30000, 400000)

    genotypes = [draw_genotypes(rng, v[5]) for v in variants]

    # Samples
    sexes = [rng.randint(1, 2) for _ in range(N_SAMPLE)]
    ages = [rng.randint(25, 75) for _ in range(N_SAMPLE)]
    signal_genes = set(PATHWAYS[SIGNAL_PATHWAY])
    burden = [0] * N_SAMPLE
    for v, calls in zip(variants, genotypes):
        if v[6] in signal_genes and v[5] < RARE_MAF[1]:
            for i, c in enumerate(calls):
                if c:
                    burden[i] += c
    raw = [AGE_EFFECT * (ages[i] - 50) + SIGNAL_EFFECT * burden[i] + rng.gauss(0.0, 1.0)
           for i in range(N_SAMPLE)]
    mean = sum(raw) / N_SAMPLE
    trait = [r - mean for r in raw]

    ids = [("F%03d" % (i + 1), "S%03d" % (i + 1)) for i in range(N_SAMPLE)]
    with open(prefix + ".fam", "w") as f:
        for (fid, iid), sex in zip(ids, sexes):
            f.write("%s %s 0 0 %d -9\n" % (fid, iid, sex))
    with open(prefix + ".bim", "w") as f:
        for chrom, name, pos, a1, a2, _, _ in variants:
            f.write("%d\t%s\t0\t%d\t%s\t%s\n" % (chrom, name, pos, a1, a2))
    with open(prefix + ".bed", "wb") as f:
        f.write(bytes((0x6C, 0x1B, 0x01)))
        for calls in genotypes:
            f.write(bed_bytes(calls))
    with open(prefix + ".genes", "w") as f:
        for g in sorted(gene_vars):
            for name in gene_vars[g]:
                f.write("%s\t%s\n" % (gene_name(g), name))
    with open(prefix + ".sets", "w") as f:
        for pw in sorted(PATHWAYS):
            f.write("%s\t%s\n" % (pw, "\t".join(gene_name(g) for g in PATHWAYS[pw])))
    with open(prefix + ".pheno", "w") as f:
        f.write("FID\tIID\ttrait\tage\n")
        for i, (fid, iid) in enumerate(ids):
            value = "-9" if i in MISSING_TRAIT else "%.4f" % trait[i]
            f.write("%s\t%s\t%s\t%d\n" % (fid, iid, value, ages[i]))

    n_rare = sum(1 for v in variants if v[5] < RARE_MAF[1])
    print("%s.*: %d samples, %d variants (%d rare), %d genes, %d pathways"
          % (prefix, N_SAMPLE, len(variants), n_rare, len(gene_vars), len(PATHWAYS)))


if __name__ == "__main__":
    main()
