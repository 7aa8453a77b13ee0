# Fixture and reference values of the epistasis-screen tests, made once with
# R (the tests never run R):
#   Rscript make_boost.R    (from this folder)
# Writes
#   boost_full.ped/.map  200 cases, 200 controls, 30 variants, complete;
#                        variants 8 and 21 (v08, v21) interact
#   boost.ped/.map       the same samples with 14 genotype calls set missing
#                        and 6 more samples whose phenotype is missing
#   ref_marg.txt         per dataset and variant: the likelihood-ratio
#                        statistic of the genotype x status table
#   ref_pair.txt         per dataset and pair: the 18 cells, the KSA measure,
#                        the no-three-way log-linear statistic, the allelic Z,
#                        the quick test's z and its two-sided P
# Genotypes count the minor allele (checked below to be the minor one over
# all samples, so no reader flips a variant). PED phenotype: 2 case,
# 1 control, -9 missing.
# Rules written out here on their own:
#  - a sample enters a variant's (a pair's) table when its phenotype is
#    present and it is called at the variant (at both variants);
#  - ASSOC = 2 sum O ln(O / E) of the genotype x status table;
#  - cells n[a, b, s], a, b genotypes 0..2, s case/control; with N the table
#    total: p = n / N, K = P(b | s) P(a | b) P(s | a) from the table's own
#    margins (0/0 counts as not positive), I = 2N (sum p ln p [p > 0]
#    - sum p ln K [K > 0] + ln sum K [K > 0]);
#  - G = loglin(tab, list(c(1, 2), c(1, 3), c(2, 3)))$lrt fitted to 1e-12;
#  - allele-pair cells per status (weights (2-a)(2-b), (2-a)b, a(2-b), ab):
#    lor = ln(A11 A22 / (A12 A21)), V = sum 1/A; Z = (lor_case - lor_ctrl) /
#    sqrt(V_case + V_ctrl), NaN when a cell is 0; z = |Z| counted per sample
#    straight from the genotypes, P = 2 pnorm(z, upper tail).
options(digits = 17)
set.seed(20261214)

M <- 30
maf <- round(runif(M, 0.12, 0.40), 3)
maf[c(8, 21)] <- c(0.3, 0.35)
pop <- 20000
G <- sapply(maf, function(f) rbinom(pop, 2, f))
x8 <- G[, 8] > 0; x21 <- G[, 21] > 0
eta <- -1 + 3 * x8 * x21 - 1.5 * (x8 + x21)
y <- rbinom(pop, 1, plogis(eta))
cas <- sample(which(y == 1), 200)
ctl <- sample(which(y == 0), 200)
extra <- sample(setdiff(seq_len(pop), c(cas, ctl)), 6)
ord <- sample(c(cas, ctl))
full <- G[ord, ]
status <- ifelse(ord %in% cas, 1, 0)

# The missing-data version: the 400 samples, then 6 of unknown status
miss <- rbind(full, G[extra, ])
mstat <- c(status, rep(NA, 6))
cells_missing <- rbind(c(3, 8), c(17, 8), c(40, 8), c(5, 21), c(17, 21), c(222, 21),
  c(60, 1), c(61, 2), c(99, 8), c(140, 30), c(141, 29), c(300, 21), c(301, 15), c(399, 3))
for (k in seq_len(nrow(cells_missing))) miss[cells_missing[k, 1], cells_missing[k, 2]] <- NA

for (g in list(full, miss)) {
  frq <- colSums(g, na.rm = TRUE) / (2 * colSums(!is.na(g)))
  stopifnot(all(frq < 0.47), all(frq > 0))
}

names <- sprintf("v%02d", 1:M)
chr <- rep(1:3, each = 10)
pos <- 1000 * (1:M)

write_ped <- function(stem, g, st) {
  n <- nrow(g)
  al <- function(x) ifelse(is.na(x), "0 0", ifelse(x == 0, "A A", ifelse(x == 1, "A G", "G G")))
  ph <- ifelse(is.na(st), -9, ifelse(st == 1, 2, 1))
  lines <- character(n)
  for (i in 1:n)
    lines[i] <- paste(sprintf("F%03d I%03d 0 0 %d %d", i, i, 1 + (i %% 2), ph[i]),
      paste(al(g[i, ]), collapse = " "))
  writeLines(lines, paste0(stem, ".ped"))
  writeLines(sprintf("%d %s 0 %d", chr, names, pos), paste0(stem, ".map"))
}
write_ped("boost_full", full, status)
write_ped("boost", miss, mstat)

fmt <- function(x) ifelse(is.na(x) & !is.nan(x), "NaN", ifelse(is.nan(x), "NaN", sprintf("%.17g", x)))

lrt2 <- function(O) {
  E <- outer(rowSums(O), colSums(O)) / sum(O)
  k <- O > 0
  2 * sum(O[k] * log(O[k] / E[k]))
}

ksa <- function(n) {
  N <- sum(n)
  nas <- apply(n, c(1, 3), sum); na <- apply(n, 1, sum)
  nab <- apply(n, c(1, 2), sum); nb <- apply(n, 2, sum)
  nbs <- apply(n, c(2, 3), sum); ns <- apply(n, 3, sum)
  s1 <- 0; s2 <- 0; eta <- 0
  for (a in 1:3) for (b in 1:3) for (s in 1:2) {
    p <- n[a, b, s] / N
    K <- (nbs[b, s] / ns[s]) * (nab[a, b] / nb[b]) * (nas[a, s] / na[a])
    if (p > 0) s1 <- s1 + p * log(p)
    if (!is.nan(K) && K > 0) { s2 <- s2 + p * log(K); eta <- eta + K }
  }
  2 * N * ((s1 - s2) + log(eta))
}

apairs <- function(u, v) {
  c(sum((2 - u) * (2 - v)), sum((2 - u) * v), sum(u * (2 - v)), sum(u * v))
}
lor <- function(A) log((A[1] * A[4]) / (A[2] * A[3]))
zstat <- function(Ac, An) {
  V <- sum(1 / Ac) + sum(1 / An)
  if (!is.finite(V)) return(NaN)
  (lor(Ac) - lor(An)) / sqrt(V)
}

marg <- c("DATA\tVARIANT\tASSOC")
pr <- c(paste("DATA\tV1\tV2", paste(sprintf("n%d%d%s", rep(0:2, each = 6),
  rep(rep(0:2, each = 2), 3), rep(c("case", "ctrl"), 9)), collapse = "\t"),
  "KSA\tG\tZ\tQZ\tQP", sep = "\t"))
for (d in c("full", "missing")) {
  g <- if (d == "full") full else miss
  st <- if (d == "full") status else mstat
  for (j in 1:M) {
    k <- !is.na(st) & !is.na(g[, j])
    O <- table(factor(g[k, j], levels = 0:2), factor(st[k], levels = c(1, 0)))
    marg <- c(marg, paste(d, names[j], fmt(lrt2(matrix(O, 3))), sep = "\t"))
  }
  for (j1 in 1:(M - 1)) for (j2 in (j1 + 1):M) {
    k <- !is.na(st) & !is.na(g[, j1]) & !is.na(g[, j2])
    n <- table(factor(g[k, j1], levels = 0:2), factor(g[k, j2], levels = 0:2),
      factor(st[k], levels = c(1, 0)))
    n <- array(as.numeric(n), c(3, 3, 2))
    cells <- c()
    for (a in 1:3) for (b in 1:3) for (s in 1:2) cells <- c(cells, n[a, b, s])
    fit <- loglin(n, list(c(1, 2), c(1, 3), c(2, 3)), eps = 1e-12, iter = 100000,
      print = FALSE)
    kc <- k & st == 1; kn <- k & st == 0
    Z <- zstat(apairs(g[kc, j1], g[kc, j2]), apairs(g[kn, j1], g[kn, j2]))
    qz <- abs(Z)
    pr <- c(pr, paste(d, names[j1], names[j2], paste(cells, collapse = "\t"), fmt(ksa(n)),
      fmt(fit$lrt), fmt(Z), fmt(qz), fmt(2 * pnorm(qz, lower.tail = FALSE)), sep = "\t"))
  }
}
writeLines(marg, "ref_marg.txt")
writeLines(pr, "ref_pair.txt")
