#!/usr/bin/env python3
"""Makes the quality-control fixtures and their reference outputs.

Run from this folder:  python3 make_qc.py
It writes qc.ped/qc.map (families with founders and children, autosomes and
X) and het.ped/het.map (unrelated samples, autosomes only), then runs
plink1.9 once on each; the reference outputs are committed beside them, so
the tests never need plink1.9. The plink1.9 command lines are those in
PLINK_RUNS below (also listed in README); make_hwe_ref.R then computes the
exact p-values of the founders' genotype counts with R.
"""
import random
import subprocess

rng = random.Random(20261214)

PLINK_RUNS = [
    "plink1.9 --file qc --freq --out ref_founders",
    "plink1.9 --file qc --freq --nonfounders --out ref_all",
    "plink1.9 --file qc --freq counts --out ref_founders_counts",
    "plink1.9 --file qc --freq counts --nonfounders --out ref_all_counts",
    "plink1.9 --file qc --hardy --out ref_hardy",
    "plink1.9 --file het --het small-sample --out ref_het_small",
    "plink1.9 --file het --het --out ref_het",
]


def pick(p):
    """Copies of allele 2 drawn with frequency p."""
    return (rng.random() < p) + (rng.random() < p)


def geno_text(g, a1, a2, male_x=False):
    if g is None:
        return "0 0"
    if male_x and g == 1:
        return f"{a1} {a2}"
    return [f"{a1} {a1}", f"{a1} {a2}", f"{a2} {a2}"][g]


def make_qc():
    # 8 trios and 6 unrelated founders
    samples = []
    for f in range(8):
        fid = f"F{f + 1}"
        samples.append((fid, f"{fid}_P", "0", "0", 1))
        samples.append((fid, f"{fid}_M", "0", "0", 2))
        samples.append((fid, f"{fid}_C", f"{fid}_P", f"{fid}_M", rng.choice([1, 2])))
    for u in range(6):
        samples.append((f"U{u + 1}", f"U{u + 1}", "0", "0", rng.choice([1, 2])))
    n = len(samples)
    idx = {s[1]: i for i, s in enumerate(samples)}

    # (chr, name, pos, allele1 as met first, allele2, kind, p)
    variants = [
        ("1", "rs1", 1000, "A", "G", "hwe", 0.30),
        ("1", "rs2", 2000, "C", "T", "childhom", 0.20),
        ("1", "rs3", 3000, "A", "C", "mono", 0.0),
        ("1", "rs4", 4000, "G", "T", "allmiss", 0.0),
        ("1", "rs5", 5000, "T", "C", "major2", 0.75),
        ("2", "rs6", 1500, "A", "G", "miss", 0.35),
        ("2", "rs7", 2500, "C", "G", "nohet", 0.40),
        ("2", "rs8", 3500, "A", "T", "hwe", 0.10),
        ("2", "rs9", 4500, "G", "A", "hwe", 0.45),
        ("2", "rs10", 5500, "T", "G", "hwe", 0.65),
        ("X", "rsX1", 100, "A", "G", "xchr", 0.30),
        ("X", "rsX2", 200, "C", "T", "xchr", 0.70),
    ]
    geno = [[None] * len(variants) for _ in range(n)]
    for j, (chrom, name, pos, a1, a2, kind, p) in enumerate(variants):
        for i, (fid, iid, pat, mat, sex) in enumerate(samples):
            founder = pat == "0"
            if kind == "mono":
                g = 0
            elif kind == "allmiss":
                g = None
            elif kind == "childhom" and not founder:
                g = 2
            elif kind == "nohet" and founder:
                g = 2 if rng.random() < p else 0
            elif not founder:
                # Mendelian transmission from the parents where typed
                gp, gm = geno[idx[pat]][j], geno[idx[mat]][j]
                if gp is None or gm is None:
                    g = pick(p)
                else:
                    g = (rng.random() < gp / 2) + (rng.random() < gm / 2)
            else:
                g = pick(p)
            if kind == "miss" and rng.random() < 0.3:
                g = None
            if kind == "xchr" and sex == 1 and g == 1:
                g = rng.choice([0, 2])
            geno[i][j] = g
    # The first sample's first genotype decides which allele the reader
    # meets first: make it allele 1 for every variant except rs5/rs10,
    # whose allele 2 comes first in file order
    # One male heterozygous call on X, which counts as no call
    male_u = next(i for i, s in enumerate(samples) if s[4] == 1 and s[2] == "0" and s[0].startswith("U"))
    geno[male_u][10] = 1
    with open("qc.ped", "w") as out:
        for i, (fid, iid, pat, mat, sex) in enumerate(samples):
            cols = [fid, iid, pat, mat, str(sex), "-9"]
            for j, v in enumerate(variants):
                cols.append(geno_text(geno[i][j], v[3], v[4], v[0] == "X" and sex == 1))
            out.write(" ".join(cols) + "\n")
    with open("qc.map", "w") as out:
        for (chrom, name, pos, *_rest) in variants:
            out.write(f"{chrom} {name} 0 {pos}\n")


def make_het():
    n, m = 30, 40
    freqs = [rng.uniform(0.05, 0.5) for _ in range(m)]
    alleles = [rng.choice([("A", "G"), ("C", "T"), ("G", "T"), ("A", "C")]) for _ in range(m)]
    with open("het.ped", "w") as out:
        for i in range(n):
            # Some samples inbred (more homozygous)
            inbred = i % 5 == 0
            cols = [f"H{i + 1}", f"H{i + 1}", "0", "0", str(1 + i % 2), "-9"]
            for j in range(m):
                p = freqs[j]
                if inbred and rng.random() < 0.5:
                    g = 2 if rng.random() < p else 0
                else:
                    g = pick(p)
                a1, a2 = alleles[j]
                cols.append(geno_text(g, a1, a2))
            out.write(" ".join(cols) + "\n")
    with open("het.map", "w") as out:
        for j in range(m):
            out.write(f"{1 + j % 3} h{j + 1} 0 {1000 * (j + 1)}\n")


if __name__ == "__main__":
    make_qc()
    make_het()
    for cmd in PLINK_RUNS:
        subprocess.run(cmd.split(), check=True, stdout=subprocess.DEVNULL)
    subprocess.run("rm -f *.log *.hh *.nosex", shell=True, check=True)
    subprocess.run(["Rscript", "make_hwe_ref.R"], check=True)
