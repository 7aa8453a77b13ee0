# Generator of the reference tables pasted into tests/utils/stats/test_stat_qf.cpp
# and tests/utils/stats/test_stat_mvn.cpp. Run once from the repository root with
#
#     Rscript tests/data/ref/make_stat3_ref.R > /tmp/stat3_ref.txt
#
# and copy each printed block into the test table of the same name. Every
# block starts with a comment line giving the R expression of its values;
# numbers are printed with sprintf("%.17g"). The tests never need R.
#
# Quadratic forms: the exact tail P(Q > c) of Q = sum lambda_j chi^2(h_j,
# delta_j) + sigma N(0, 1) is Imhof's inversion integral, evaluated here with
# R's integrate (its own adaptive quadrature) piecewise over [0, 2^16].
# Multivariate normal and t: mvtnorm's pmvnorm / pmvt with the Genz-Bretz
# lattice rules at a tight absolute tolerance, with their error estimates.
suppressMessages(library(mvtnorm))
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
cat(sprintf("// %s, mvtnorm %s\n", R.version.string, as.character(packageVersion("mvtnorm"))))

# ---- quadratic forms ----
imhof <- function(c, lambda, h = rep(1, length(lambda)), delta = rep(0, length(lambda)),
                  sigma = 0) {
  th <- function(u) 0.5 * sapply(u, function(v)
    sum(h * atan(lambda * v) + delta * lambda * v / (1 + lambda^2 * v^2))) - 0.5 * c * u
  rho <- function(u) sapply(u, function(v)
    exp(sum(h / 4 * log(1 + lambda^2 * v^2)) +
        0.5 * sum(delta * lambda^2 * v^2 / (1 + lambda^2 * v^2)) + sigma^2 * v^2 / 8))
  g <- function(u) ifelse(u == 0, 0.5 * (sum(h * lambda + delta * lambda) - c),
                          sin(th(u)) / (u * rho(u)))
  # over [0, 2^16] in pieces between powers of 2; beyond, the oscillating
  # integrand (falling at least like u^-2.5) adds well below 1e-12 for every
  # set here
  br <- c(0, 2^(-10:16))
  s <- 0; e <- 0
  for (i in seq_len(length(br) - 1)) {
    r <- integrate(g, br[i], br[i + 1], rel.tol = 1e-10, abs.tol = 1e-12,
                   subdivisions = 10000L, stop.on.error = FALSE)
    s <- s + r$value; e <- e + r$abs.error
  }
  # the summed error estimates stay below 1e-8 for every set here
  stopifnot(e / pi < 1e-8)
  0.5 + s / pi
}
qf_sets <- list(
  list(l = c(6, 3, 1), h = c(1, 1, 1), d = c(0, 0, 0), s = 0, c = c(1, 7, 20)),
  list(l = c(6, 3, 1), h = c(2, 2, 2), d = c(0, 0, 0), s = 0, c = c(2, 20, 60)),
  list(l = c(6, 3, 1), h = c(6, 4, 2), d = c(0, 0, 0), s = 0, c = c(10, 50, 120)),
  list(l = c(6, 3, 1), h = c(2, 4, 6), d = c(0, 0, 0), s = 0, c = c(10, 30, 80)),
  list(l = c(7, 3), h = c(6, 2), d = c(6, 2), s = 0, c = c(10, 60, 150)),
  list(l = c(7, 3), h = c(1, 1), d = c(6, 2), s = 0, c = c(5, 25, 60)),
  list(l = c(6, -3, 1), h = c(1, 1, 1), d = c(0, 0, 0), s = 0, c = c(-5, 0.5, 10)),
  list(l = c(6, 3, 1), h = c(1, 1, 1), d = c(0, 0, 0), s = 2, c = c(-1, 7, 20)),
  list(l = c(30, 1), h = c(1, 10), d = c(0, 0), s = 0, c = c(1, 20, 100))
)
rows <- list()
for (S in qf_sets) for (cc in S$c)
  rows[[length(rows) + 1]] <- c(S$l, rep(0, 3 - length(S$l)), S$h, rep(0, 3 - length(S$h)),
                                S$d, rep(0, 3 - length(S$d)), length(S$l), S$s, cc,
                                imhof(cc, S$l, S$h, S$d, S$s))
block("X_imhof", "lambda[3], h[3], delta[3], r, sigma, c, imhof(c, lambda, h, delta, sigma) = P(Q > c)", rows)

# one degree of freedom per term: the sets of davies()/farebrother()/saddlepoint()
qf1 <- list(c(2, 1), c(0.5, 0.4, 0.3, 0.2, 0.1), c(4, 1, 1, 1, 0.25),
            c(1, -0.5), c(3, 2, -1, -0.5))
rows <- list()
for (l in qf1) for (m in c(0.3, 0.7, 1, 2, 4)) {
  cc <- m * sum(abs(l))
  rows[[length(rows) + 1]] <- c(length(l), c(l, rep(0, 5 - length(l))), cc, imhof(cc, l))
}
block("X_qf1", "n, lambda[5], c (0.3, 0.7, 1, 2, 4 times sum |lambda|), imhof(c, lambda) = P(sum lambda chi^2_1 > c)", rows)

# Liu, Tang and Zhang: parameters from the cumulants, then pchisq
liu <- function(x, l) {
  c1 <- sum(l); c2 <- sum(l^2); c3 <- sum(l^3); c4 <- sum(l^4)
  s1 <- c3 / c2^1.5; s2 <- c4 / c2^2
  if (s1^2 > s2) { a <- 1 / (s1 - sqrt(s1^2 - s2)); d <- s1 * a^3 - a^2; df <- a^2 - 2 * d }
  else { a <- 1 / s1; d <- 0; df <- c2^3 / c3^2 }
  pchisq(sqrt(2) * a * (x - c1) / sqrt(2 * c2) + df + d, df = df, ncp = d)
}
rows <- list()
for (l in list(c(2, 1), c(0.5, 0.4, 0.3, 0.2, 0.1), c(4, 1, 1, 1, 0.25)))
  for (x in c(0.5, 2, 6)) rows[[length(rows) + 1]] <- c(length(l), c(l, rep(0, 5 - length(l))), x, liu(x, l))
block("X_liu", "n, lambda[5], x, pchisq(Q*, df = l, ncp = delta) with Liu-Tang-Zhang's Q*, l, delta", rows)

# ---- multivariate normal and t ----
set.seed(20261214)
R3 <- matrix(c(1, 0.5, 0.3, 0.5, 1, -0.2, 0.3, -0.2, 1), 3)
S3 <- matrix(c(4, 1.2, -0.6, 1.2, 1, 0.3, -0.6, 0.3, 2.25), 3)
R5 <- diag(5); R5[lower.tri(R5)] <- c(0.6, 0.4, 0.2, 0.1, 0.5, 0.3, 0.2, 0.4, 0.3, 0.6)
R5[upper.tri(R5)] <- t(R5)[upper.tri(R5)]
rows <- list()
for (cs in list(list(S = S3, x = c(1, 0.5, 2), m = c(0, 0, 0)),
                list(S = S3, x = c(3, 1, 0), m = c(1, 0.5, -1)),
                list(S = R5, x = c(0, 0, 0, 0, 0), m = rep(0, 5)),
                list(S = R5, x = c(1, -0.5, 0.3, 2, 0.8), m = rep(0, 5)))) {
  p <- pmvnorm(upper = cs$x, mean = cs$m, sigma = cs$S,
               algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-9, releps = 0))
  n <- length(cs$x)
  rows[[length(rows) + 1]] <- c(n, cs$x, cs$m, cs$S[lower.tri(cs$S, diag = TRUE)], p, attr(p, "error"))
}
block("X_pmnorm_cov", "n, x[n], mean[n], lower triangle of sigma by columns, pmvnorm(upper = x, mean, sigma), its error", rows)

rows <- list()
for (cs in list(list(R = R3, q = 1), list(R = R3, q = 2.5), list(R = R5, q = 1.5))) {
  p <- pmvnorm(lower = rep(-cs$q, nrow(cs$R)), upper = rep(cs$q, nrow(cs$R)), corr = cs$R,
               algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-9, releps = 0))
  rows[[length(rows) + 1]] <- c(nrow(cs$R), cs$q, cs$R[lower.tri(cs$R)], p, attr(p, "error"))
}
block("X_pmnorm_corr", "n, q, strict lower triangle of r by columns, pmvnorm(lower = -q, upper = q, corr = r), its error", rows)

rows <- list()
for (cs in list(list(R = R3, df = 4, lo = c(-1, -Inf, 0), up = c(2, 1, Inf)),
                list(R = R3, df = 1, lo = c(-2, -2, -2), up = c(2, 2, 2)),
                list(R = R5, df = 7, lo = rep(-Inf, 5), up = c(1, 0.5, 2, 0, 1.5)))) {
  p <- pmvt(lower = cs$lo, upper = cs$up, corr = cs$R, df = cs$df,
            algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-9, releps = 0))
  n <- nrow(cs$R)
  rows[[length(rows) + 1]] <- c(n, cs$df, cs$lo, cs$up, cs$R[lower.tri(cs$R)], p, attr(p, "error"))
}
block("X_pmvt", "n, df, lower[n], upper[n], strict lower triangle of r by columns, pmvt(lower, upper, df, corr = r), its error", rows)

# bivariate normal rectangles: lower[2], upper[2] (+-INF for an open end), r
rows <- list()
for (cs in list(c(-1, -0.5, 1, 2, 0.1), c(-Inf, -Inf, 0.3, -0.2, 0.5), c(0.2, -1, Inf, 0.7, -0.6),
                c(-2, -Inf, 1.5, Inf, 0.8), c(-Inf, 0.5, 0, Inf, 0.95), c(-1.5, -1.5, 1.5, 1.5, -0.95),
                c(0.5, 0.25, Inf, Inf, 0.99), c(-Inf, -Inf, -1, 0.5, -0.3), c(-3, -3, 3, 3, 0.74))) {
  p <- pmvnorm(lower = cs[1:2], upper = cs[3:4], corr = matrix(c(1, cs[5], cs[5], 1), 2))
  rows[[length(rows) + 1]] <- c(cs, p, attr(p, "error"))
}
block("X_bvn", "lower[2], upper[2], r, pmvnorm(lower, upper, corr = [[1, r], [r, 1]]), its error", rows)

# bivariate t rectangles with integer degrees of freedom
rows <- list()
for (cs in list(c(1, -1, -0.5, 1, 2, 0.1), c(2, -Inf, -Inf, 0.3, -0.2, 0.5), c(3, 0.2, -1, Inf, 0.7, -0.6),
                c(4, -Inf, 0.5, 0, Inf, 0.95), c(5, -1.5, -1.5, 1.5, 1.5, -0.95), c(6, 0.5, 0.25, Inf, Inf, 0.8),
                c(7, -Inf, -Inf, -1, 0.5, -0.3), c(10, -3, -2, 3, 1, 0.4), c(25, -Inf, -1, 1, 2, 0.6))) {
  p <- pmvt(lower = cs[2:3], upper = cs[4:5], df = cs[1], corr = matrix(c(1, cs[6], cs[6], 1), 2))
  rows[[length(rows) + 1]] <- c(cs, p, attr(p, "error"))
}
block("X_bvt", "df, lower[2], upper[2], r, pmvt(lower, upper, df, corr = [[1, r], [r, 1]]), its error", rows)

# ---- multivariate normal and t boxes, dimensions 3 to 6 ----
# Correlation structures: exchangeable 0.5, autoregressive 0.7^|i-j|,
# alternating signs (-0.4)^|i-j|, two blocks, and a singular one (the first
# two variables identical). Limits mix two-sided, one-sided and open
# coordinates. Tight tolerances: the errors printed are mvtnorm's own
# estimates (three standard errors of the randomised lattice rule).
exch <- function(n, r) { R <- matrix(r, n, n); diag(R) <- 1; R }
ar1 <- function(n, r) r^abs(outer(1:n, 1:n, "-"))
blocks <- function(n) { R <- diag(n); h <- n %/% 2
  R[1:h, 1:h] <- 0.6; R[(h + 1):n, (h + 1):n] <- 0.3; R[1:h, (h + 1):n] <- 0.1
  R[(h + 1):n, 1:h] <- 0.1; diag(R) <- 1; R }
singular <- function(n) { R <- exch(n, 0.4); R[1, 2] <- R[2, 1] <- 1; R }
byrows <- function(R) unlist(lapply(2:nrow(R), function(i) R[i, 1:(i - 1)]))
pad <- function(v, k) c(v, rep(0, k - length(v)))
lim <- list(
  list(lo = c(-1, -Inf, 0, -2, -0.5, -Inf), up = c(2, 1, Inf, 1.5, 0.5, 0.8)),
  list(lo = c(-Inf, -Inf, -Inf, -Inf, -Inf, -Inf), up = c(0.5, 1, 0, 1.2, 0.3, 2)),
  list(lo = c(-1.5, -1, -2, -0.5, -1, -1.2), up = c(1.5, 2, 1, 2.5, 1, 1.2)),
  list(lo = c(0.2, -Inf, -1, 0, -Inf, -0.3), up = c(Inf, 0.4, Inf, Inf, 1, Inf)))
cases <- list()
for (n in 3:6) for (s in 1:5) {
  R <- switch(s, exch(n, 0.5), ar1(n, 0.7), ar1(n, -0.4), blocks(n), singular(n))
  L <- lim[[(n + s) %% 4 + 1]]
  cases[[length(cases) + 1]] <- list(n = n, R = R, lo = L$lo[1:n], up = L$up[1:n])
}
rows <- list()
for (cs in cases) {
  p <- pmvnorm(lower = cs$lo, upper = cs$up, corr = cs$R,
               algorithm = GenzBretz(maxpts = 2e7, abseps = 1e-8, releps = 0))
  rows[[length(rows) + 1]] <- c(cs$n, pad(cs$lo, 6), pad(cs$up, 6), pad(byrows(cs$R), 15), p, attr(p, "error"))
}
block("X_mvn", "n, lower[6], upper[6], correlations by rows[15], pmvnorm(lower, upper, corr), its error", rows)
rows <- list()
for (k in seq_along(cases)) for (df in c(1, 3, 10)) {
  if ((k + df) %% 2 == 1) next  # half of the cases per degree of freedom
  cs <- cases[[k]]
  p <- pmvt(lower = cs$lo, upper = cs$up, corr = cs$R, df = df,
            algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-7, releps = 0))
  rows[[length(rows) + 1]] <- c(cs$n, df, pad(cs$lo, 6), pad(cs$up, 6), pad(byrows(cs$R), 15), p, attr(p, "error"))
}
block("X_mvt", "n, df, lower[6], upper[6], correlations by rows[15], pmvt(lower, upper, df, corr), its error", rows)

# quantiles behind the t integrands: Student t and chi (upper tail)
rows <- list()
for (df in c(3, 4, 7, 10, 30)) for (p in c(1e-10, 1e-4, 0.02, 0.3, 0.5, 0.75, 0.99, 1 - 1e-8))
  rows[[length(rows) + 1]] <- c(df, p, qt(p, df))
block("X_qt", "df, p, qt(p, df)", rows)
rows <- list()
for (df in c(1, 2, 3, 6, 11, 50, 120, 400)) for (p in c(1e-9, 1e-3, 0.1, 0.5, 0.9, 0.999))
  rows[[length(rows) + 1]] <- c(df, p, sqrt(qchisq(p, df, lower.tail = FALSE)))
block("X_qchi", "df, p, sqrt(qchisq(p, df, lower.tail = FALSE))", rows)

# non-central t boxes: X = (Z + delta) / sqrt(S / df), mvtnorm's default type
rows <- list()
for (cs in list(list(df = 3, lo = c(-1, -Inf, 0), up = c(2, 1, Inf), d = c(0.5, -0.3, 0.2)),
                list(df = 10, lo = c(-2, -1, -1.5), up = c(1, 2, 1.5), d = c(1, 0, -0.5)),
                list(df = 1, lo = c(0, -Inf, -Inf), up = c(Inf, 0.5, 1), d = c(0.3, 0.3, 0)))) {
  R <- matrix(c(1, 0.5, 0.3, 0.5, 1, -0.2, 0.3, -0.2, 1), 3)
  p <- pmvt(lower = cs$lo, upper = cs$up, delta = cs$d, df = cs$df, corr = R,
            algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-7, releps = 0))
  rows[[length(rows) + 1]] <- c(3, cs$df, cs$lo, cs$up, cs$d, byrows(R), p, attr(p, "error"))
}
block("X_nct", "n, df, lower[3], upper[3], delta[3], correlations by rows[3], pmvt(lower, upper, delta, df, corr), its error", rows)
