# Generator of the reference tables pasted into tests/utils/stats/test_stat_*.cpp.
# Run once from the repository root with
#
#     Rscript tests/data/ref/make_stat_ref.R > /tmp/stat_ref.txt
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

# ---- normal ----
xs <- c(-40, -38, -37.6, -10, -8.3, -8, -5.7, -5.65, -3, -1, -0.67, -0.5, -1e-17, 0,
        1e-17, 0.3, 0.6744, 0.7, 1.5, 2, 5.65, 5.7, 8, 8.29, 8.3, 10, 37.6, 38, 40)
rows <- list()
for (x in xs) for (lt in c(1, 0)) for (lg in c(0, 1))
  rows[[length(rows) + 1]] <- c(x, 0, 1, lt, lg, pnorm(x, 0, 1, lower.tail = lt == 1, log.p = lg == 1))
for (v in list(c(3, 2, 0.5), c(-1, 4, 3), c(1e5, 0, 1e-3), c(2.5, 2.5, 7)))
  for (lt in c(1, 0))
    rows[[length(rows) + 1]] <- c(v, lt, 0, pnorm(v[1], v[2], v[3], lower.tail = lt == 1))
block("pnorm", "pnorm(x, mean, sd, lower.tail, log.p); columns x, mean, sd, lower, log, value", rows)

ps <- c(1e-300, 1e-20, 1e-10, 0.001, 0.02, 0.0749, 0.075, 0.3, 0.5, 0.7, 0.925, 0.9251, 0.99, 1 - 1e-10)
rows <- list()
for (p in ps) for (lt in c(1, 0))
  rows[[length(rows) + 1]] <- c(p, 0, 1, lt, 0, qnorm(p, 0, 1, lower.tail = lt == 1))
for (lp in c(-700, -50, -10, -1, -0.7, -0.1, -1e-5, -1e-10)) for (lt in c(1, 0))
  rows[[length(rows) + 1]] <- c(lp, 0, 1, lt, 1, qnorm(lp, 0, 1, lower.tail = lt == 1, log.p = TRUE))
rows[[length(rows) + 1]] <- c(0.2, 10, 3, 1, 0, qnorm(0.2, 10, 3))
block("qnorm", "qnorm(p, mean, sd, lower.tail, log.p); columns p, mean, sd, lower, log, value", rows)

lx <- c(-0.999, -0.5, -0.375, -0.3, -1e-9 * 0.5, -1e-10, 1e-20, 1e-10, 5e-9, 1e-8, 1e-6, 0.01, 0.2, 0.375, 0.376, 3, 1e10)
block("log1p", "log1p(x); columns x, value", lapply(lx, function(x) c(x, log1p(x))))
ex <- c(-50, -0.7, -0.697, -0.5, -1e-5, -1e-9, 1e-20, 1e-9, 2e-8, 1e-3, 0.3, 0.697, 0.7, 10)
block("expm1", "expm1(x); columns x, value", lapply(ex, function(x) c(x, expm1(x))))

# ---- gamma and beta ----
gx <- c(-170.5, -100.5, -10.5, -9.9, -2.5, -1.5, -0.5, -1e-5, 1e-308, 1e-10, 0.5, 1, 1.5, 2,
        2.5, 3.7, 5, 9.9, 10, 10.5, 15, 20, 31, 50, 50.5, 100, 150.3, 171, 171.6)
block("gamma", "gamma(x); columns x, value", lapply(gx, function(x) c(x, gamma(x))))
lgx <- c(-170.5, -100.5, -10.5, -9.9, -2.5, -1.5, -0.5, 1e-307, 1e-10, 0.5, 1, 1.5, 2, 2.5, 3.7, 5,
         9.9, 10, 10.5, 15, 50.5, 100, 1e5, 1e7, 1e10, 1e100, 1e300, -1e5 - 0.5)
block("lgamma", "lgamma(x); columns x, value", lapply(lgx, function(x) c(x, lgamma(x))))
bp <- list(c(0.5, 0.5), c(1, 25), c(3, 4), c(1e-307, 2), c(2, 15), c(12, 30), c(100, 1e4),
           c(9.9, 9.9), c(0.01, 1e6), c(10, 10), c(0.3, 9.5), c(25, 1))
block("lbeta", "lbeta(a, b); columns a, b, value", lapply(bp, function(v) c(v, lbeta(v[1], v[2]))))
block("beta", "beta(a, b); columns a, b, value",
      lapply(bp[c(1, 2, 3, 5, 8, 11)], function(v) c(v, beta(v[1], v[2]))))
sx <- c(0.25, 2.3, 7.7, 14.2, 15.5, 20, 40, 100, 600)
block("stirlerr", "lgamma(n + 1) - (n + 0.5) * log(n) + n - log(sqrt(2 * pi)); columns n, value",
      lapply(sx, function(n) c(n, lgamma(n + 1) - (n + 0.5) * log(n) + n - log(sqrt(2 * pi)))))

# ---- incomplete beta (pbeta) ----
bt <- list(
  c(0.3, 2, 3), c(0.7, 2, 3), c(0.5, 0.5, 0.5), c(0.2, 0.1, 0.9), c(0.01, 0.05, 0.5),
  c(0.9, 0.05, 0.5), c(0.5, 1e-20, 2), c(0.5, 2, 1e-20), c(0.2, 1e-17, 5), c(0.05, 0.5, 30),
  c(0.2, 0.5, 30), c(0.35, 0.5, 30), c(0.15, 0.8, 12), c(0.5, 5, 20), c(0.9, 5, 20), c(0.1, 30, 35),
  c(0.5, 45, 60), c(0.45, 150, 160), c(0.49, 500, 510), c(0.3, 200, 500), c(0.01, 2, 600),
  c(0.999, 600, 2), c(0.6, 1.5, 50), c(1e-10, 3, 3), c(0.25, 1, 25), c(0.8, 25, 1), c(0.02, 0.3, 50),
  c(0.6, 0.3, 50), c(0.4, 1.5, 1.5), c(0.75, 10.5, 3.2), c(0.3, 2, 50), c(0.12, 1.1, 20)
)
rows <- list()
for (v in bt) rows[[length(rows) + 1]] <- c(v, pbeta(v[1], v[2], v[3]), pbeta(v[1], v[2], v[3], lower.tail = FALSE))
block("pbeta", "pbeta(x, a, b) and pbeta(x, a, b, lower.tail = FALSE); columns x, a, b, lower, upper", rows)

# ---- incomplete gamma (pgamma) ----
gt <- list(c(0.5, 0.1), c(0.5, 0.3), c(0.5, 2), c(0.3, 0.05), c(0.3, 0.5), c(0.3, 3), c(0.2, 0.005),
           c(1, 2), c(2, 1.5), c(3.5, 2), c(4, 7), c(7.5, 30), c(15, 40), c(8, 3), c(12, 10),
           c(25, 12), c(25, 20), c(25, 30), c(25, 27), c(30, 29.9), c(100, 90), c(100, 100.001), c(100, 160),
           c(500, 520), c(1000, 1000.1), c(1e5, 1e5 + 3), c(2.2, 0.3), c(0.05, 30), c(40, 5),
           c(2e4, 2e4 * 1.05))
rows <- list()
for (v in gt) rows[[length(rows) + 1]] <- c(v, pgamma(v[2], v[1]), pgamma(v[2], v[1], lower.tail = FALSE))
block("pgamma", "pgamma(x, a) and pgamma(x, a, lower.tail = FALSE); columns a, x, lower, upper", rows)
gi <- list(c(0.5, 0.3), c(0.5, 1e-20), c(0.3, 0.7), c(0.1, 0.5), c(0.9, 0.05), c(2, 0.5), c(5, 0.999),
           c(5, 1e-10), c(10, 0.3), c(600, 0.5), c(600, 0.01), c(1.5, 0.95), c(3, 1e-30))
block("qgamma", "qgamma(p, a); columns a, p, value", lapply(gi, function(v) c(v, qgamma(v[2], v[1]))))
dx <- c(-3.7, -1.5, -0.2, 1e-10, 0.3, 1, 1.4616321449683622, 2.5, 6, 30, 1e5)
block("digamma", "digamma(x); columns x, value", lapply(dx, function(x) c(x, digamma(x))))
erx <- c(-6, -4.5, -2, -0.6, -0.3, 0, 1e-5, 0.3, 0.5, 0.51, 1, 3.9, 4.1, 5.5, 5.9, 10, 27)
# erf and erfc through the gamma function with shape 1/2 (no cancellation)
erfR <- function(x) sign(x) * pgamma(x^2, 0.5)
erfcR <- function(x) if (x >= 0) pgamma(x^2, 0.5, lower.tail = FALSE) else 1 + pgamma(x^2, 0.5)
scR <- function(x) if (x >= 0) exp(x^2 + pgamma(x^2, 0.5, lower.tail = FALSE, log.p = TRUE)) else exp(x^2) * erfcR(x)
block("erf", "sign(x) * pgamma(x^2, 0.5), its complement (pgamma upper tail for x >= 0), exp(x^2) erfc(x) via log.p; columns x, erf, erfc, scaled",
      lapply(erx, function(x) c(x, erfR(x), erfcR(x), scR(x))))

# ---- chi-square upper tails ----
ct <- list(c(0.15, 1), c(0.25, 1), c(0.3, 1), c(0.5, 1), c(1, 1), c(3.841458820694124, 1), c(10, 1), c(100, 1),
           c(1000, 1), c(1e-12, 1), c(1e-14, 1), c(0.3, 2), c(1.2, 2), c(5.991464547107979, 2),
           c(50, 2), c(1200, 2), c(0.1, 3), c(2.5, 3), c(7, 5), c(0.5, 4), c(0.3, 6), c(24, 50),
           c(40, 50), c(54, 50), c(60, 50), c(160, 50), c(3, 50), c(58, 59), c(140, 59), c(30, 60),
           c(59, 60), c(95, 100), c(150, 100), c(380, 401), c(420, 400), c(600, 500), c(4.5, 9),
           c(30, 21), c(12, 21), c(1400, 1399), c(0.05, 7))
rows <- list()
for (v in ct) rows[[length(rows) + 1]] <- c(v, pchisq(v[1], v[2], lower.tail = FALSE))
block("pchisq", "pchisq(x, df, lower.tail = FALSE); columns x, df, value", rows)
qc <- list(c(0.05, 1), c(0.5, 1), c(0.95, 1), c(1e-5, 1), c(0.3, 1), c(0.12, 1), c(1e-40, 1),
           c(0.05, 2), c(1e-10, 2), c(0.9, 2))
block("qchisq", "qchisq(q, df, lower.tail = FALSE); columns q, df, value",
      lapply(qc, function(v) c(v, qchisq(v[1], v[2], lower.tail = FALSE))))
nc <- list(c(5, 3, 2), c(20, 4, 10), c(0.5, 1, 0.5), c(100, 10, 60), c(3, 2, 1e-11), c(50, 5, 30),
           c(1, 1, 3))
block("pnchisq", "pchisq(x, df, ncp, lower.tail = FALSE); columns x, df, ncp, value",
      lapply(nc, function(v) c(v, pchisq(v[1], v[2], v[3], lower.tail = FALSE))))
tt <- list(c(0, 5), c(1, 1), c(2, 1), c(-2, 3), c(2.5, 10), c(-0.3, 0.5), c(8, 30), c(50, 4), c(1.5, 1e6))
block("pt", "2 * pt(-abs(t), df) and pt(t, df); columns t, df, twosided, lower",
      lapply(tt, function(v) c(v, 2 * pt(-abs(v[1]), v[2]), pt(v[1], v[2]))))
fx <- list(c(2, 3, 7), c(0.5, 10, 2), c(4, 1, 100), c(1.3, 40, 50))
block("pf", "pf(f, dfn, dfd) and pf(f, dfn, dfd, lower.tail = FALSE); columns f, dfn, dfd, lower, upper",
      lapply(fx, function(v) c(v, pf(v[1], v[2], v[3]), pf(v[1], v[2], v[3], lower.tail = FALSE))))
qb <- list(c(0.1, 2, 3), c(0.9, 2, 3), c(0.5, 0.5, 0.5), c(0.01, 5, 0.7), c(0.999, 30, 40),
           c(0.3, 1, 25), c(0.6, 0.2, 0.3))
block("qbeta", "qbeta(p, a, b); columns p, a, b, value", lapply(qb, function(v) c(v, qbeta(v[1], v[2], v[3]))))
