# Generator of the reference tables pasted into
# tests/analyses/pathway/test_vestral_glm.cpp. Run once from the repository root with
#
#     Rscript tests/data/ref/make_glm_ref.R > /tmp/glm_ref.txt
#
# and copy each printed block into the test table of the same name. Every
# block starts with a comment line giving the R expression of its values;
# numbers are printed with sprintf("%.17g") so that the doubles are exact.
# The tests never need R.
library(MASS)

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
# A matrix as C++ rows, then a vector.
mat <- function(name, expr, m) {
  cat(sprintf("// %s: %s\n", name, expr))
  for (i in seq_len(nrow(m))) cat("\t{ ", paste(f(m[i, ]), collapse = ", "), " },\n", sep = "")
  cat("\n")
}
vec <- function(name, expr, v) {
  cat(sprintf("// %s: %s\n", name, expr))
  cat("\t{ ", paste(f(v), collapse = ", "), " },\n\n", sep = "")
}
cat(sprintf("// %s\n", R.version.string))
eps <- .Machine$double.eps

# ---- Gaussian and binomial links ----
# Columns: eta; binomial()$linkinv; the logistic clamped to [eps, 1 - eps];
# binomial()$mu.eta; gaussian()$linkinv; gaussian()$mu.eta;
# gaussian()$variance of the Gaussian mean.
etas <- c(-Inf, -1e308, -800, -745.2, -40, -36.05, -33, -30.5, -30, -29.9, -20, -5, -1,
          -1e-10, 0, 1e-10, 0.5, 1, 5, 20, 29.9, 30, 30.5, 33, 36.05, 40, 700, 800, 1e308, Inf)
bi <- binomial(); ga <- gaussian()
rows <- lapply(etas, function(e) c(e, bi$linkinv(e), pmin(pmax(plogis(e), eps), 1 - eps),
                                   bi$mu.eta(e), ga$linkinv(e), ga$mu.eta(e),
                                   ga$variance(ga$linkinv(e))))
block("links", paste("eta, binomial()$linkinv(eta), pmin(pmax(plogis(eta), eps), 1 - eps),",
                     "binomial()$mu.eta(eta), gaussian()$linkinv(eta), gaussian()$mu.eta(eta),",
                     "gaussian()$variance(gaussian()$linkinv(eta))"), rows)

mus <- c(eps, 1e-300, 1e-10, 0.001, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999, 1 - 1e-10, 1 - eps)
block("binomial_variance", "mu, binomial()$variance(mu)",
      lapply(mus, function(m) c(m, bi$variance(m))))

# ---- Poisson, gamma (inverse link) and inverse Gaussian (1/mu^2 link) ----
po <- poisson(); gm <- Gamma(); ig <- inverse.gaussian()
pe <- c(-800, -30, -5, -1, 0, 0.5, 3, 20, 30)
block("poisson_links", "eta, poisson()$linkinv(eta), poisson()$mu.eta(eta), poisson()$variance(linkinv)",
      lapply(pe, function(e) c(e, po$linkinv(e), po$mu.eta(e), po$variance(po$linkinv(e)))))
ge <- c(-4, -0.5, 0.01, 0.25, 1, 3, 1e3)
block("gamma_links", "eta, Gamma()$linkinv(eta), Gamma()$mu.eta(eta), Gamma()$variance(linkinv)",
      lapply(ge, function(e) c(e, gm$linkinv(e), gm$mu.eta(e), gm$variance(gm$linkinv(e)))))
ie <- c(0.01, 0.25, 1, 3, 1e3)
block("invgauss_links",
      "eta, inverse.gaussian()$linkinv(eta), inverse.gaussian()$mu.eta(eta), inverse.gaussian()$variance(linkinv)",
      lapply(ie, function(e) c(e, ig$linkinv(e), ig$mu.eta(e), ig$variance(ig$linkinv(e)))))

# ---- Quasi-log-likelihood and deviance ----
yb <- c(0, 1, 1, 0, 1, 0, 0.5)
mb <- c(0.2, 0.7, eps, 1 - eps, 0.5, 0.999, 0.3)
yc <- c(0, 1.5, -2, 3.25, 10)
mc <- c(0.5, 1, -1.75, 3, 2)
yp <- c(0, 1, 4, 0, 7)
mp <- c(0.3, 1.2, 3.5, 2, 9)
yg <- c(0.5, 1, 4, 2.5)
mg <- c(1, 1.2, 3, 5)
vec("qi_gaussian", "y, mu, -0.5 * sum(gaussian()$dev.resids(y, mu, 1)), sum(gaussian()$dev.resids(y, mu, 1))",
    c(-0.5 * sum(ga$dev.resids(yc, mc, 1)), sum(ga$dev.resids(yc, mc, 1))))
# Only y in {0, 1} for the log-likelihood; the deviance of the pathway fit
# (with its 1e-5 offsets, other y adding nothing) is written out.
vec("qi_binomial", paste("sum(dbinom(y[1:6], 1, mu[1:6], log = TRUE)),",
                         "2 * (sum(log(1e-5 + 1 / (1 - mu[y == 0]))) + sum(log(1 / (1e-5 + mu[y == 1]))))"),
    c(sum(dbinom(yb[1:6], 1, mb[1:6], log = TRUE)),
      2 * (sum(log(1e-5 + 1 / (1 - mb[yb == 0]))) + sum(log(1 / (1e-5 + mb[yb == 1]))))))
vec("qi_poisson", "sum(dpois(y, mu, log = TRUE) + lfactorial(y)), sum(poisson()$dev.resids(y, mu, 1))",
    c(sum(dpois(yp, mp, log = TRUE) + lfactorial(yp)), sum(po$dev.resids(yp, mp, 1))))
vec("qi_gamma", "sum(dexp(y, 1 / mu, log = TRUE)), sum(Gamma()$dev.resids(y, mu, 1))",
    c(sum(dexp(yg, 1 / mg, log = TRUE)), sum(gm$dev.resids(yg, mg, 1))))
vec("dev_code5", "y = (0.5, 1, 4, 2.5), mu = (0.2, 0.4, 0.6, 0.9), sum((y - mu)^2 / (mu^2 * y))",
    sum((yg - c(0.2, 0.4, 0.6, 0.9))^2 / (c(0.2, 0.4, 0.6, 0.9)^2 * yg)))

# ---- Solves ----
S3 <- matrix(c(4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2), 3)
b3 <- c(1, -2, 0.5)
vec("spd3", "solve(S3, b3)", solve(S3, b3))
B32 <- matrix(c(1, -2, 0.5, 3, 0, -1), 3)
mat("spd3_matrix", "solve(S3, B32)", solve(S3, B32))
H5 <- 1 / (outer(1:5, 1:5, "+") - 1)
b5 <- c(1, 0, -1, 2, 0.5)
vec("hilbert5", sprintf("solve(H5, b5); kappa(H5, exact = TRUE) = %.6g", kappa(H5, exact = TRUE)),
    solve(H5, b5))
S1 <- matrix(c(1, 1, 1, 1), 2)
vec("singular2", "ginv(S1 %*% S1) %*% S1 %*% c(2, 4)", ginv(S1 %*% S1) %*% S1 %*% c(2, 4))
vec("one", "solve(matrix(-2.5), 5)", solve(matrix(-2.5), 5))
A3 <- matrix(c(2, -1, 0.5, 1, 3, 1, -1, 0.25, 4), 3)
vec("general3", "solve(A3, b3), A3 not symmetric", solve(A3, b3))
A53 <- matrix(c(1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 0, 1, 4, 9, 16), 5)
b53 <- c(1, 2.5, 2, 4, 8)
vec("lsq53", "qr.solve(A53, b53)", qr.solve(A53, b53))

# ---- GEE working correlation: T = 3 measures, n = 5 samples ----
Y <- matrix(c(1, 0, 1, 1, 0, 2.5, 1.5, 0.5, 3, 2, 0, 1, 1, 0, 0), 3, byrow = TRUE)
M <- matrix(c(0.6, 0.4, 0.7, 0.5, 0.3, 2, 1.8, 1, 2.2, 1.9, 0.2, 0.6, 0.5, 0.4, 0.1), 3, byrow = TRUE)
V <- matrix(c(0.24, 0.24, 0.21, 0.25, 0.21, 1, 1, 1, 1, 1, 0.16, 0.24, 0.25, 0.24, 0.09), 3, byrow = TRUE)
E <- (Y - M) / sqrt(V)
n <- 5; T <- 3
phi <- sum(E^2) / (n * T)
cross <- 0; for (s in 1:n) for (j in 1:T) for (k in 1:T) if (j != k) cross <- cross + E[j, s] * E[k, s]
aex <- cross / (n * T * (T - 1) * phi)
aar <- sum(E[2:T, ] * E[1:(T - 1), ]) / (n * (T - 1) * phi)
Run <- tcrossprod(E) / (n * phi); diag(Run) <- 1
vec("gee_scalars", "phi, alpha exchangeable, alpha AR-1", c(phi, aex, aar))
mat("gee_unstructured", "tcrossprod(E) / (n * phi), diagonal 1", Run)
Rar <- aar^abs(outer(1:T, 1:T, "-"))
D <- diag(sqrt(V[, 1]))
mat("gee_avai_ar1", "solve(D %*% Rar %*% D), D = diag(sqrt(V[, 1]))", solve(D %*% Rar %*% D))
mat("gee_avai_unstructured", "solve(D %*% Run %*% D)", solve(D %*% Run %*% D))
