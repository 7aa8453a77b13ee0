# Generator of the reference tables pasted into tests/utils/test_stat_qf.cpp
# and tests/utils/test_stat_mvn.cpp. Run once from the repository root with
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
