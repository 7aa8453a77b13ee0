#!/usr/bin/env python3
"""Makes the dataset of the pathway benchmark (made at bench time, never
committed).

    python3 bench/pathway/gen.py OUT_PREFIX [samples] [genes] [pathways] [seed]

Defaults: 2,000 samples, 800 genes, 200 pathways, seed 7. Standard library
only; the same arguments give the same bytes.

Writes OUT_PREFIX.bed/.bim/.fam (unrelated founders; genes of 2 to 20
variants spread over chromosomes 1-22, minor allele frequencies log-uniform
over 0.05%-3% with one common variant (5%-40%) in about one gene in ten; 0.1%
of the genotypes missing), OUT_PREFIX.genes ("gene variant" pairs, --set),
OUT_PREFIX.sets (pathways of 5 to 40 genes drawn from all genes, so genes are
shared between pathways, --geneset) and OUT_PREFIX.pheno (header
"FID IID trait age": a Gaussian trait with a small age effect and a modest
rare-variant burden effect in the first three pathways, --sampvar).
"""

import math
import random
import sys

RARE_MAF = (0.0005, 0.03)
COMMON_MAF = (0.05, 0.40)
P_COMMON_GENE = 0.10
P_MISSING = 0.001
N_CHROM = 22


def carriers(rng, n_slots, p):
    """Indices of the slots hit with probability p each, drawn by geometric
    gaps so that rare events cost next to nothing."""
    out = []
    if p <= 0.0:
        return out
    log_q = math.log1p(-p)
    i = -1
    while True:
        i += int(math.log(1.0 - rng.random()) / log_q) + 1
        if i >= n_slots:
            return out
        out.append(i)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    prefix = sys.argv[1]
    n_samp = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    n_gene = int(sys.argv[3]) if len(sys.argv) > 3 else 800
    n_path = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 7
    rng = random.Random(seed)
    n_bytes = (n_samp + 3) // 4

    # Genes spread over the chromosomes in order
    genes = []  # (name, [variant names])
    bim = []
    calls_by_var = []  # per variant: {sample: minor-allele count or None}
    per_chrom = [n_gene // N_CHROM + (c < n_gene % N_CHROM) for c in range(N_CHROM)]
    g_no = 0
    for c, n_here in enumerate(per_chrom):
        chrom = c + 1
        pos = rng.randint(100000, 2000000)
        for _ in range(n_here):
            g_no += 1
            name = "G%04d" % g_no
            n_var = rng.randint(2, 20)
            common_at = rng.randrange(n_var) if rng.random() < P_COMMON_GENE else -1
            names = []
            for v in range(n_var):
                pos += rng.randint(30, 3000)
                if v == common_at:
                    maf = rng.uniform(*COMMON_MAF)
                else:
                    lo, hi = RARE_MAF
                    maf = lo * (hi / lo) ** rng.random()
                while True:
                    calls = {}
                    for slot in carriers(rng, 2 * n_samp, maf):
                        calls[slot >> 1] = calls.get(slot >> 1, 0) + 1
                    if calls:
                        break
                for s in carriers(rng, n_samp, P_MISSING):
                    calls[s] = None
                a1, a2 = rng.sample("ACGT", 2)
                vname = "%d:%d" % (chrom, pos)
                bim.append("%d\t%s\t0\t%d\t%s\t%s\n" % (chrom, vname, pos, a1, a2))
                calls_by_var.append((calls, maf))
                names.append(vname)
            genes.append((name, names))
            pos += rng.randint(20000, 500000)

    # Pathways: distinct genes within a pathway, shared across pathways
    pathways = []
    for p in range(n_path):
        size = rng.randint(5, min(40, n_gene))
        pathways.append(("PATH%03d" % (p + 1), rng.sample(range(n_gene), size)))

    # Trait: burden of rare alleles in the genes of the first three pathways
    gene_first_var = []
    k = 0
    for _, names in genes:
        gene_first_var.append(k)
        k += len(names)
    signal = set()
    for _, members in pathways[:3]:
        signal.update(members)
    burden = [0] * n_samp
    for g in signal:
        for v in range(gene_first_var[g], gene_first_var[g] + len(genes[g][1])):
            calls, maf = calls_by_var[v]
            if maf < RARE_MAF[1]:
                for s, c in calls.items():
                    if c:
                        burden[s] += c
    ages = [rng.randint(20, 80) for _ in range(n_samp)]
    trait = [0.01 * (ages[i] - 50) + 0.15 * burden[i] + rng.gauss(0.0, 1.0) for i in range(n_samp)]
    mean = sum(trait) / n_samp

    with open(prefix + ".fam", "w") as f:
        for i in range(n_samp):
            f.write("F%05d S%05d 0 0 %d -9\n" % (i + 1, i + 1, rng.randint(1, 2)))
    with open(prefix + ".bim", "w") as f:
        f.writelines(bim)
    code = (3, 2, 0)  # minor allele first in the BIM: 0, 1, 2 copies
    with open(prefix + ".bed", "wb") as f:
        f.write(bytes((0x6C, 0x1B, 0x01)))
        for calls, _ in calls_by_var:
            rec = bytearray(b"\xff" * n_bytes)
            for s, c in calls.items():
                shift = 2 * (s & 3)
                rec[s >> 2] = (rec[s >> 2] & ~(3 << shift)) | ((1 if c is None else code[c]) << shift)
            f.write(bytes(rec))
    with open(prefix + ".genes", "w") as f:
        for name, names in genes:
            for vname in names:
                f.write("%s\t%s\n" % (name, vname))
    with open(prefix + ".sets", "w") as f:
        for pname, members in pathways:
            f.write("%s\t%s\n" % (pname, "\t".join(genes[g][0] for g in members)))
    with open(prefix + ".pheno", "w") as f:
        f.write("FID\tIID\ttrait\tage\n")
        for i in range(n_samp):
            f.write("F%05d\tS%05d\t%.5f\t%d\n" % (i + 1, i + 1, trait[i] - mean, ages[i]))
    n_member = sum(len(m) for _, m in pathways)
    print("%s.*: %d samples, %d variants, %d genes, %d pathways (%d gene rows)"
          % (prefix, n_samp, len(bim), n_gene, n_path, n_member))


if __name__ == "__main__":
    main()
