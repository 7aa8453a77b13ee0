# Generator of the reference tables pasted into tests/utils/stats/test_stat_exact.cpp,
# test_stat_combine.cpp and test_stat_density.cpp. Run once from the
# repository root with
#
#     Rscript tests/data/ref/make_stat2_ref.R > /tmp/stat2_ref.txt
#
# and copy each printed block into the test table of the same name. Every
# block starts with a comment line giving the R expression of its values;
# numbers are printed with sprintf("%.17g") so that the doubles are exact.
# The tests never need R.
f <- function(v) {
  s <- sprintf("%.17g", v)
  s[is.infinite(v) & v > 0] <- "INF"
  s[is.infinite(v) & v < 0] <- "-INF"
  s[is.nan(v)] <- "NAN"
  s
}
block <- function(name, expr, rows) {
  cat(sprintf("// %s: %s\n", name, expr))
  for (r in rows) cat("\t{ ", paste(f(r), collapse = ", "), " },\n", sep = "")
  cat("\n")
}
cat(sprintf("// %s\n", R.version.string))

# ---- exact tests ----
# Two-sided Fisher p-value and its mid-p (the observed table and the tables
# as likely as it count half), both from the hypergeometric probabilities.
fisher_midp <- function(a, b, c, d) {
  m <- a + b; n <- c + d; k <- a + c
  x <- max(0, k - n):min(k, m)
  p <- dhyper(x, m, n, k)
  po <- dhyper(a, m, n, k)
  (sum(p[p < po * (1 - 1e-7)]) + 0.5 * sum(p[abs(p - po) <= po * 1e-7])) / sum(p)
}
tabs <- list(c(3, 0, 0, 3), c(1, 0, 0, 1), c(10, 2, 3, 15), c(0, 5, 5, 0), c(12, 5, 7, 9),
             c(100, 50, 60, 200), c(1, 9, 11, 3), c(25, 0, 0, 25), c(2, 7, 8, 2), c(5, 5, 5, 5),
             c(0, 10, 1, 30), c(520, 400, 450, 510), c(3, 1, 1, 3), c(7, 0, 2, 40))
rows <- list()
for (t in tabs)
  rows[[length(rows) + 1]] <- c(t, fisher.test(matrix(t, 2, byrow = TRUE))$p.value, fisher_midp(t[1], t[2], t[3], t[4]))
block("fisher", "fisher.test(matrix(c(a, b, c, d), 2, byrow = TRUE))$p.value and fisher_midp(a, b, c, d); columns a, b, c, d, p, midp", rows)

t2 <- list(c(20, 15, 12, 30), c(50, 50, 40, 60), c(8, 12, 15, 9), c(200, 180, 150, 220))
rows <- list()
for (t in t2) {
  m <- matrix(t, 2, byrow = TRUE)
  rows[[length(rows) + 1]] <- c(t, suppressWarnings(chisq.test(m, correct = FALSE)$statistic),
    suppressWarnings(chisq.test(m, correct = FALSE)$p.value), suppressWarnings(chisq.test(m, correct = TRUE)$statistic),
    suppressWarnings(chisq.test(m, correct = TRUE)$p.value))
}
block("chisq2x2", "chisq.test(matrix(c(a, b, c, d), 2, byrow = TRUE), correct = FALSE / TRUE) statistic and p.value; columns a, b, c, d, X, p, Xyates, pyates", rows)

# Exact Hardy-Weinberg p-value by enumerating every heterozygote count with
# the observed allele counts; relative likelihood 2^h / (AA! h! BB!).
hwe_exact <- function(h, a, b, midp = FALSE) {
  nA <- 2 * a + h; nB <- 2 * b + h
  hs <- seq(min(nA, nB) %% 2, min(nA, nB), by = 2)
  ll <- function(x) x * log(2) - lfactorial((nA - x) / 2) - lfactorial(x) - lfactorial((nB - x) / 2)
  l <- sapply(hs, ll); lo <- ll(h); mx <- max(l)
  p <- exp(l - mx); po <- exp(lo - mx)
  tail <- sum(p[p <= po * (1 + 1e-7)])
  if (midp) tail <- tail - 0.5 * sum(p[abs(p - po) <= po * 1e-7])
  tail / sum(p)
}
hw <- list(c(57, 14, 29), c(0, 50, 50), c(1, 0, 0), c(0, 0, 1), c(50, 25, 25), c(10, 80, 10),
           c(2, 95, 3), c(40, 30, 30), c(0, 100, 1), c(1, 100, 0), c(3, 2, 95), c(500, 300, 200),
           c(480, 260, 260), c(7, 3, 0), c(120, 850, 30), c(1000, 4000, 5000), c(18, 1, 1))
rows <- list()
for (v in hw) rows[[length(rows) + 1]] <- c(v, hwe_exact(v[1], v[2], v[3]), hwe_exact(v[1], v[2], v[3], TRUE))
block("hwe", "hwe_exact(hets, hom1, hom2) and with midp = TRUE; columns hets, hom1, hom2, p, midp", rows)

# X chromosome: every (male allele split, female heterozygote count) with the
# observed allele totals, relative likelihood 2^h / (AA! h! BB! mA! mB!).
hwex_exact <- function(fh, f1, f2, m1, m2, midp = FALSE) {
  nA <- 2 * f1 + fh + m1; nB <- 2 * f2 + fh + m2; nm <- m1 + m2
  ll <- function(x, AA, BB, ma, mb) x * log(2) - lfactorial(AA) - lfactorial(x) - lfactorial(BB) - lfactorial(ma) - lfactorial(mb)
  l <- c()
  for (ma in max(0, nm - nB):min(nm, nA)) {
    mb <- nm - ma; fA <- nA - ma; fB <- nB - mb
    for (x in seq(min(fA, fB) %% 2, min(fA, fB), by = 2))
      l <- c(l, ll(x, (fA - x) / 2, (fB - x) / 2, ma, mb))
  }
  lo <- ll(fh, f1, f2, m1, m2); mx <- max(l)
  p <- exp(l - mx); po <- exp(lo - mx)
  tail <- sum(p[p <= po * (1 + 1e-7)])
  if (midp) tail <- tail - 0.5 * sum(p[abs(p - po) <= po * 1e-7])
  tail / sum(p)
}
hx <- list(c(20, 30, 10, 25, 15), c(0, 40, 20, 10, 30), c(35, 10, 5, 50, 2), c(5, 2, 1, 3, 40),
           c(12, 30, 8, 0, 20), c(12, 30, 8, 20, 0), c(0, 0, 0, 3, 4), c(2, 0, 0, 0, 5),
           c(100, 150, 40, 120, 60), c(1, 60, 39, 70, 30), c(10, 10, 10, 1, 1))
rows <- list()
for (v in hx) rows[[length(rows) + 1]] <- c(v, hwex_exact(v[1], v[2], v[3], v[4], v[5]), hwex_exact(v[1], v[2], v[3], v[4], v[5], TRUE))
block("hwex", "hwex_exact(fHets, fHom1, fHom2, male1, male2) and with midp = TRUE; columns fhets, fhom1, fhom2, m1, m2, p, midp", rows)

# ---- combination and multiple testing ----
pv <- list(c(0.05), c(0.05, 0.05), c(0.2, 0.01, 0.7), c(1e-8, 0.5, 0.9, 0.03), c(0.999, 0.998))
rows <- list()
for (p in pv) rows[[length(rows) + 1]] <- c(length(p), c(p, rep(0, 4 - length(p))), pchisq(-2 * sum(log(p)), 2 * length(p), lower.tail = FALSE))
block("metaFisher", "pchisq(-2 * sum(log(p)), 2 * n, lower.tail = FALSE); columns n, p[4] (padded with 0), value", rows)

stouffer <- function(p, w) pnorm(sum(w * qnorm(p, lower.tail = FALSE)) / sqrt(sum(w^2)), lower.tail = FALSE)
sv <- list(list(c(0.2, 0.01, 0.7), c(1, 1, 1)), list(c(0.2, 0.01, 0.7), c(2, 0.5, 1)),
           list(c(1e-6, 0.4), c(3, 1)), list(c(0.9, 0.95, 0.6, 0.3), c(1, 2, 3, 4)))
rows <- list()
for (v in sv) rows[[length(rows) + 1]] <- c(length(v[[1]]), c(v[[1]], rep(0, 4 - length(v[[1]]))), c(v[[2]], rep(0, 4 - length(v[[2]]))), stouffer(v[[1]], v[[2]]))
block("metaStouffer", "pnorm(sum(w * qnorm(p, lower.tail = FALSE)) / sqrt(sum(w^2)), lower.tail = FALSE); columns n, p[4], w[4], value", rows)

# Kost and McDermott with the degrees of freedom truncated to an integer.
kost <- function(p, R) {
  n <- length(p); S <- 0
  if (n >= 2) for (i in 2:n) for (j in 1:(i - 1)) { r <- R[i, j]; S <- S + 3.263 * r + 0.71 * r^2 + 0.027 * r^3 }
  V <- 4 * n + 2 * S; E <- 2 * n
  f <- trunc(2 * E^2 / V); cc <- V / (2 * E)
  c(f, pchisq(-2 * sum(log(p)) / cc, f, lower.tail = FALSE))
}
cor3 <- function(a, b, c) matrix(c(1, a, b, a, 1, c, b, c, 1), 3)
kv <- list(list(c(0.2, 0.01, 0.7), cor3(0.3, 0.1, 0.5)), list(c(0.02, 0.03, 0.01), cor3(0.8, 0.7, 0.9)),
           list(c(0.5, 0.4, 0.6), cor3(-0.2, 0.1, -0.3)), list(c(0.001, 0.3, 0.2), cor3(1, 1, 1)))
rows <- list()
for (v in kv) { R <- v[[2]]; rows[[length(rows) + 1]] <- c(v[[1]], R[2, 1], R[3, 1], R[3, 2], kost(v[[1]], R)) }
block("metaKost", "kost(p, R) (f = trunc(2 E^2 / V), pchisq(X / c, f, lower.tail = FALSE)); columns p[3], r21, r31, r32, f, value", rows)

pb <- c(0.04, 0.001, 0.3, 0.02, 0.5, 0.9, 0.03, 0.0004)
block("BH", "p.adjust(p, 'BH') for p = c(0.04, 0.001, 0.3, 0.02, 0.5, 0.9, 0.03, 0.0004); columns p, q",
      lapply(seq_along(pb), function(i) c(pb[i], p.adjust(pb, "BH")[i])))

# multcomp: statistics of nine variants (NaN and -1 are not tests).
st <- c(0.5, 3.2, NaN, 10.4, -1, 1.1, 6.7, 0.02, 2.5)
ok <- !is.na(st) & st >= 0
s <- st[ok]; p <- pchisq(s, 1, lower.tail = FALSE); t <- length(s)
o <- order(p); ps <- p[o]
lambda <- max(1, median(s) / 0.456)
sidak_sd <- cummax(1 - (1 - ps)^(t - seq_len(t) + 1))
rows <- list()
for (i in seq_len(t))
  rows[[length(rows) + 1]] <- c(which(ok)[o[i]] - 1, ps[i], pchisq(sort(s, decreasing = TRUE)[i] / lambda, 1, lower.tail = FALSE),
    p.adjust(p, "bonferroni")[o[i]], p.adjust(p, "holm")[o[i]], 1 - (1 - ps[i])^t, sidak_sd[i],
    p.adjust(p, "BH")[o[i]], p.adjust(p, "BY")[o[i]])
cat(sprintf("// lambda = %.17g, mean = %.17g\n", lambda, mean(s)))
block("multcomp", "st = c(0.5, 3.2, NaN, 10.4, -1, 1.1, 6.7, 0.02, 2.5); p = pchisq(st, 1, lower.tail = FALSE) of the valid ones in ascending order; GC pchisq(s_desc / max(1, median(s) / 0.456), 1, lower.tail = FALSE), p.adjust bonferroni, holm, 1 - (1 - p)^t, cummax(1 - (1 - p)^(t - i + 1)), p.adjust BH, BY; columns variant, p, gc, bon, holm, sidakss, sidaksd, bh, by", rows)

# ---- densities ----
rows <- list()
for (v in list(c(0.01, 1, 25), c(0.3, 1, 25), c(1e-5, 1, 25), c(0.05, 0.5, 0.5), c(0.4, 3, 5), c(0.9, 30, 2.5),
               c(0.2, 50, 200), c(0.5, 2, 2), c(0.7, 2.5, 2.5), c(0.999, 1.5, 400), c(0.35, 1e4, 2e4)))
  rows[[length(rows) + 1]] <- c(v, dbeta(v[1], v[2], v[3]), dbeta(v[1], v[2], v[3], log = TRUE))
block("dbeta", "dbeta(x, a, b) and dbeta(x, a, b, log = TRUE); columns x, a, b, value, log", rows)

rows <- list()
for (v in list(c(0, 10, 0.3), c(10, 10, 0.3), c(3, 10, 0.3), c(50, 100, 0.5), c(0, 1000, 0.001), c(0, 1000, 0.3),
               c(1000, 1000, 0.999), c(1000, 1000, 0.7), c(7, 20, 0.05), c(1, 5, 0.95), c(500, 1e6, 1e-3), c(0, 0, 0.4)))
  rows[[length(rows) + 1]] <- c(v, dbinom(v[1], v[2], v[3]), dbinom(v[1], v[2], v[3], log = TRUE))
block("dbinom", "dbinom(x, n, p) and dbinom(x, n, p, log = TRUE); columns x, n, p, value, log", rows)

rows <- list()
for (v in list(c(0, 2.5), c(3, 2.5), c(100, 80), c(99990, 1e5), c(5, 1e-10), c(20, 0.5), c(1, 1e-300)))
  rows[[length(rows) + 1]] <- c(v, dpois(v[1], v[2]), dpois(v[1], v[2], log = TRUE))
block("dpois", "dpois(x, lambda) and dpois(x, lambda, log = TRUE); columns x, lambda, value, log", rows)

rows <- list()
for (v in list(c(2, 0.5, 1), c(0.1, 0.3, 2), c(5, 3, 2), c(100, 120, 1), c(1e-3, 2.5, 0.1), c(7.5, 1, 3), c(1e-200, 0.5, 1)))
  rows[[length(rows) + 1]] <- c(v, dgamma(v[1], v[2], scale = v[3]), dgamma(v[1], v[2], scale = v[3], log = TRUE))
block("dgamma", "dgamma(x, shape, scale = scale) and log = TRUE; columns x, shape, scale, value, log", rows)

rows <- list()
for (v in list(c(0.5, 1), c(3, 4), c(50, 30), c(0.01, 0.5)))
  rows[[length(rows) + 1]] <- c(v, dchisq(v[1], v[2]), dchisq(v[1], v[2], log = TRUE))
block("dchisq", "dchisq(x, df) and log = TRUE; columns x, df, value, log", rows)

rows <- list()
for (v in list(c(0, 0, 1), c(1.5, 0.3, 2), c(40, 0, 1), c(-3, 1, 0.5), c(1e-3, 0, 1e-4)))
  rows[[length(rows) + 1]] <- c(v, dnorm(v[1], v[2], v[3]), dnorm(v[1], v[2], v[3], log = TRUE))
block("dnorm", "dnorm(x, mean, sd) and log = TRUE; columns x, mean, sd, value, log", rows)

rows <- list()
for (v in list(c(2, 10, 7, 8), c(0, 5, 50, 10), c(30, 100, 200, 90), c(5, 5, 5, 5), c(1, 1, 1000, 300)))
  rows[[length(rows) + 1]] <- c(v, dhyper(v[1], v[2], v[3], v[4]), dhyper(v[1], v[2], v[3], v[4], log = TRUE))
block("dhyper", "dhyper(x, r, b, n) and log = TRUE; columns x, r, b, n, value, log", rows)

rows <- list()
for (v in list(c(2, 10, 7, 8), c(6, 10, 7, 8), c(0, 5, 50, 10), c(3, 5, 50, 10), c(30, 100, 200, 90),
               c(45, 100, 200, 90), c(1, 1, 1000, 300), c(10, 30, 40, 25), c(0, 30, 40, 25), c(24, 30, 40, 25)))
  for (lt in c(1, 0)) for (lg in c(0, 1))
    rows[[length(rows) + 1]] <- c(v, lt, lg, phyper(v[1], v[2], v[3], v[4], lower.tail = lt == 1, log.p = lg == 1))
block("phyper", "phyper(x, r, b, n, lower.tail, log.p); columns x, r, b, n, lower, log, value", rows)

rows <- list()
for (v in list(c(0.5, 0.3, 1), c(0.5, 2.5, 1), c(0.02, 7, 1), c(10, 30, 1), c(3, 10, 1), c(20, 5, 1), c(30, 0.5, 1),
               c(1000, 0.7, 1), c(310, 300, 1), c(1010, 1000, 1), c(200, 20, 1), c(1e-3, 150, 1), c(40, 35, 2.5),
               c(3e4, 3e4 - 100, 1), c(0.9, 1e-3, 1), c(5, 4.5, 1), c(60, 80, 1)))
  for (lt in c(1, 0)) for (lg in c(0, 1))
    rows[[length(rows) + 1]] <- c(v, lt, lg, pgamma(v[1], v[2], scale = v[3], lower.tail = lt == 1, log.p = lg == 1))
block("pgamma", "pgamma(x, shape, scale = scale, lower.tail, log.p); columns x, shape, scale, lower, log, value", rows)

rows <- list()
for (v in list(c(0.5, 2, 1, 1, 0), c(0.01, 0.5, 3, 1, 0), c(1e-5, 10, 1, 1, 0), c(0.999, 3, 1, 1, 0),
               c(0.3, 1e-3, 1, 1, 0), c(-50, 5, 1, 1, 1), c(1e-20, 2, 1, 0, 0), c(0.9, 200, 2, 1, 0),
               c(0.2, 0.1, 1, 0, 0), c(-1e-3, 0.05, 1, 1, 1), c(0.5, 1e-12, 1, 1, 0), c(1 - 1e-15, 4, 1, 1, 0)))
  rows[[length(rows) + 1]] <- c(v, qgamma(v[1], v[2], scale = v[3], lower.tail = v[4] == 1, log.p = v[5] == 1))
block("qgamma", "qgamma(p, shape, scale = scale, lower.tail, log.p); columns p, shape, scale, lower, log, value", rows)

rows <- list()
for (v in list(c(1.5, 3, 10), c(0.2, 5, 5), c(4, 1, 30), c(2, 10, Inf), c(0.8, Inf, 12), c(1e-3, 2, 2), c(50, 20, 3), c(1.2, 400, 500)))
  for (lt in c(1, 0)) rows[[length(rows) + 1]] <- c(v, lt, pf(v[1], v[2], v[3], lower.tail = lt == 1))
block("pf", "pf(x, df1, df2, lower.tail); columns x, df1, df2, lower, value", rows)

rows <- list()
for (v in list(c(1.5, 5), c(-2.3, 12), c(0.1, 1), c(4, 300), c(-8, 3), c(0, 7)))
  rows[[length(rows) + 1]] <- c(v, pt(v[1], v[2]), 2 * pt(-abs(v[1]), v[2]))
block("pt", "pt(t, df) and 2 * pt(-abs(t), df); columns t, df, lower, twosided", rows)

rows <- list()
for (v in list(c(2, 3, 0.3), c(0.5, 0.5, 0.5), c(5, 20, 0.9), c(30, 35, 0.1), c(1, 25, 0.25), c(0.3, 50, 0.02), c(3, 3, 1e-10)))
  rows[[length(rows) + 1]] <- c(v, pbeta(v[3], v[1], v[2]))
block("betai", "pbeta(x, a, b); columns a, b, x, value", rows)
