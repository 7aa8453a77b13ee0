#!/usr/bin/env python3
"""Floating-point operations of the pathway fits of one run (one Gaussian
phenotype), counted from the run's shapes and its iteration total.

    python3 bench/pathway/flops.py RUN_PREFIX SAMPLES
    python3 bench/pathway/flops.py --shapes RUN_PREFIX SIZES_FILE

The second form writes the gene-row count of every component to SIZES_FILE
(one a line, 1 for a covariate) and prints D, the distinct rows (the shapes
bench_pathway_iter takes).

Reads RUN_PREFIX.log (the notice "[B] permutations fitted, [I] iterations in
all with the true estimation": B + 1 fits, I iterations), RUN_PREFIX.vestral.
pathway.res (one row per component: the pathways, then one per covariate,
whose NGENE is NA) and RUN_PREFIX.vestral.gene.res (one row per gene row of
a pathway). Prints "fits iterations flop_iter flop_fit flop_pass flop_total".

Counting (one flop = one add, subtract, multiply, divide or square root;
N samples, K components, n_k gene rows of component k (1 for a covariate),
J = sum of n_k memberships, D distinct rows of the design matrix (distinct
genes plus covariates); what the code does, not what a dense product would
cost):

  A symmetric solve of order n (the fit's mldivide): the Cholesky factor
  n(n+1)(2n+1)/6 + n (counted as multiply-adds and square roots), the two
  triangular solves 2n^2 (2n^2 m for m right sides).

  Once per pass: the cross-products of the distinct rows, D(D+1)/2 x 2N.

  The fit of one Gaussian phenotype with these cross-products works in gene
  space (V_l = C u_l for the weights u_l of component l over the distinct
  rows, E = sum_l beta_l V_l; the working response is y itself, so X y over
  the distinct rows serves the whole fit):

  Once per fit: V_l 2JD, their sums of squares 2J and scaling KD; F F' from
  them sum over k of 2 n_k (k + 1); X y 2DN and F y 2J; the solve of order
  K; the mean of y N; the deviance: the predictor 2(D + 1)N + 2J, residual
  sum of squares 3N.

  Per iteration:
    E: 2KD;
    every component k (n = n_k): c = X_k r from X y, the row sums, E and
    V_k: 6n; A = beta^2 X_k X_k' + lambda I from the cross-products:
    n(n+1) + n; the solve of order n; the score's sum of squares
    w'(X_k X_k')w: n(n-1) + 4n; rescaling n + 2; the new V_k 2nD; E's
    update 3D;
    pathway step, K' = K + 1: u_k' V_l for l <= k sum over k of
    2 n_k (k + 1), the intercept row 2J, c 2J; the solve of order K';
    convergence sum |q - p| over J + 1 + K parameters: 2(J + 1 + K).
"""

import re
import sys


def solve(n, m=1):
    return n * (n + 1) * (2 * n + 1) // 6 + n + 2 * n * n * m


def table(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    head = rows[0]
    return [dict(zip(head, r)) for r in rows[1:]]


def main():
    shapes = sys.argv[1] == "--shapes"
    if shapes:
        prefix, out = sys.argv[2], sys.argv[3]
        n = 0
    else:
        prefix, n = sys.argv[1], int(sys.argv[2])
    paths = table(prefix + ".vestral.pathway.res")
    genes = table(prefix + ".vestral.gene.res")
    rows_of = {}
    for g in genes:
        rows_of[g["PATHWAY"]] = rows_of.get(g["PATHWAY"], 0) + 1
    sizes = [rows_of.get(p["PATHWAY"], 1) if p["NGENE"] != "NA" else 1 for p in paths]
    n_cov = sum(1 for p in paths if p["NGENE"] == "NA")
    k = len(sizes)
    j = sum(sizes)
    d = len({g["GENE"] for g in genes}) + n_cov
    if shapes:
        with open(out, "w") as f:
            f.write("".join("%d\n" % nk for nk in sizes))
        print(d)
        return

    pairs = sum(2 * nk * (i + 1) for i, nk in enumerate(sizes))
    it = 2 * k * d + 2 * (j + 1 + k)
    for nk in sizes:
        it += 6 * nk
        it += nk * (nk + 1) + nk + solve(nk)
        it += nk * (nk - 1) + 4 * nk + nk + 2
        it += 2 * nk * d + 3 * d
    kp = k + 1
    it += pairs + 2 * j + 2 * j + solve(kp)

    fit = 2 * j * d + 2 * j + k * d + pairs
    fit += 2 * d * n + 2 * j + solve(k) + n
    fit += 2 * (d + 1) * n + 2 * j + 3 * n

    pas = d * (d + 1) * n

    fits = iters = None
    with open(prefix + ".log", errors="replace") as f:
        for line in f:
            m = re.search(r"\[(\d+)\] permutations fitted, \[(\d+)\] iterations in all", line)
            if m:
                fits, iters = int(m.group(1)) + 1, int(m.group(2))
    if fits is None:
        sys.exit("no iteration total in " + prefix + ".log")
    print(fits, iters, it, fit, pas, iters * it + fits * fit + pas)


if __name__ == "__main__":
    main()
