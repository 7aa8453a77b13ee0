# Generator of the fixtures and reference values of the variance-component
# estimator (tests/analyses/relatedness/test_emai.cpp). Run once from the repository root
# with
#
#     Rscript tests/data/emai/make_emai_ref.R tests/data/emai
#
# It writes, for n = 80 samples of ten three-generation families of eight
# (two founders, three children, a spouse of the first child, two
# grandchildren):
#   X.txt          n rows of the covariate values (intercept, a continuous
#                  covariate, a 0/1 covariate);
#   <kind>_K.txt   the n x n relationship matrix, kind "ped" (twice the
#                  kinship coefficients), "grm" (genotypes dropped through the
#                  pedigree, standardised with the true allele frequencies)
#                  or "dup" (the GRM with the last sample a copy of the one
#                  before it: a singular matrix);
#   <kind>_Y.txt   n rows of two phenotypes simulated with h^2 0.3 and 0.7;
#   <kind>_ref.txt one line per reference value: a name, the phenotype index
#                  (0-based), then the values, printed with %.17g;
#   clamp_Y.txt    n rows of two phenotypes on the pedigree K whose Newton
#                  search on delta leaves [0.01, 100] (above, then below).
# The tests never need R.
#
# The reference is an independent REML/ML fit: the likelihoods are written
# directly with the eigendecomposition of K (V0 = K + delta I, V = sig2g V0),
# maximised over log(delta) with optimize() and polished by a few secant steps
# on a numerical derivative; b is the GLS estimate from dense solve(), the
# BLUP K (K + delta I)^-1 (y - X b), Var(b) the diagonal of (X' V^-1 X)^-1,
# and the variances of the components come from the expected information of
# (sig2, gamma = sig2g / sig2) with dense matrices.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."
SEED <- 31117

set.seed(SEED)
nFam <- 10
famSize <- 8
n <- nFam * famSize
# father, mother within a family (0: founder); members in an order where
# parents come first
fa <- c(0, 0, 1, 1, 1, 0, 3, 3)
mo <- c(0, 0, 2, 2, 2, 0, 6, 6)

# Twice the kinship coefficients, family by family
kin <- matrix(0, n, n)
for (f in 0:(nFam - 1)) {
  o <- f * famSize
  for (i in 1:famSize) {
    for (j in 1:i) {
      if (i == j) {
        v <- 0.5
        if (fa[i] > 0) v <- 0.5 + 0.5 * kin[o + fa[i], o + mo[i]]
      } else if (fa[i] > 0) {
        v <- 0.5 * (kin[o + j, o + fa[i]] + kin[o + j, o + mo[i]])
      } else v <- 0
      kin[o + i, o + j] <- v
      kin[o + j, o + i] <- v
    }
  }
}
Kped <- 2 * kin

# Genotypes dropped through the pedigree
m <- 500
pf <- runif(m, 0.1, 0.5)
G <- matrix(0, n, m)
hapA <- matrix(0, n, m)
hapB <- matrix(0, n, m)
for (f in 0:(nFam - 1)) {
  o <- f * famSize
  for (i in 1:famSize) {
    if (fa[i] == 0) {
      hapA[o + i, ] <- rbinom(m, 1, pf)
      hapB[o + i, ] <- rbinom(m, 1, pf)
    } else {
      pick <- function(p) {
        s <- rbinom(m, 1, 0.5)
        ifelse(s == 1, hapA[o + p, ], hapB[o + p, ])
      }
      hapA[o + i, ] <- pick(fa[i])
      hapB[o + i, ] <- pick(mo[i])
    }
  }
}
G <- hapA + hapB
Z <- sweep(sweep(G, 2, 2 * pf), 2, sqrt(2 * pf * (1 - pf)), "/")
Kgrm <- Z %*% t(Z) / m
Zd <- Z
Zd[n, ] <- Zd[n - 1, ]
Kdup <- Zd %*% t(Zd) / m

X <- cbind(1, rnorm(n), rbinom(n, 1, 0.4))
p <- ncol(X)
bTrue <- c(1.5, 0.4, -0.7)

simY <- function(K) {
  e <- eigen(K, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(pmax(e$values, 0)))
  sapply(c(0.3, 0.7), function(h2) {
    X %*% bTrue + sqrt(h2) * (L %*% rnorm(n)) + sqrt(1 - h2) * rnorm(n)
  })
}

fmt <- function(v) paste(sprintf("%.17g", v), collapse = " ")

# Restricted (reml = TRUE) or full log-likelihood profiled over sig2g
profLL <- function(ld, y, ev, reml) {
  d <- exp(ld)
  w <- 1 / (ev$values + d)
  Ut <- t(ev$vectors)
  Xr <- Ut %*% X
  yr <- Ut %*% y
  A <- t(Xr) %*% (w * Xr)
  b <- solve(A, t(Xr) %*% (w * yr))
  r <- yr - Xr %*% b
  Q <- sum(w * r^2)
  ldV <- sum(log(ev$values + d))
  if (reml) {
    k <- n - p
    -0.5 * (k * log(2 * pi * Q / k) + k + ldV + determinant(A)$modulus -
      determinant(t(X) %*% X)$modulus)
  } else {
    -0.5 * (n * log(2 * pi * Q / n) + n + ldV)
  }
}

fit <- function(K, y, reml) {
  ev <- eigen(K, symmetric = TRUE)
  ev$values[abs(ev$values) < 1e-10] <- 0
  o <- optimize(function(ld) profLL(ld, y, ev, reml), c(log(1e-3), log(1e3)),
    maximum = TRUE, tol = 1e-12)
  ld <- o$maximum
  # polish: secant steps on the central-difference derivative
  dd <- function(x) {
    h <- 1e-5
    (profLL(x + h, y, ev, reml) - profLL(x - h, y, ev, reml)) / (2 * h)
  }
  x0 <- ld - 1e-4
  x1 <- ld
  for (it in 1:30) {
    f0 <- dd(x0)
    f1 <- dd(x1)
    if (f1 == f0) break
    x2 <- x1 - f1 * (x1 - x0) / (f1 - f0)
    x0 <- x1
    x1 <- x2
    if (abs(x1 - x0) < 1e-14) break
  }
  ld <- x1
  delta <- exp(ld)
  if (delta < 0.1 || delta > 20) stop("optimum too close to the search bounds")
  V0 <- K + delta * diag(n)
  V0i <- solve(V0)
  A <- t(X) %*% V0i %*% X
  b <- solve(A, t(X) %*% V0i %*% y)
  r <- y - X %*% b
  Q <- as.numeric(t(r) %*% V0i %*% r)
  sig2g <- Q / (if (reml) n - p else n)
  sig2 <- delta * sig2g
  blup <- K %*% solve(V0, r)
  V <- sig2g * K + sig2 * diag(n)
  Vi <- solve(V)
  covb <- solve(t(X) %*% Vi %*% X)
  # expected information of (sig2, gamma)
  P <- Vi - Vi %*% X %*% covb %*% t(X) %*% Vi
  gam <- sig2g / sig2
  dV <- list(diag(n) + gam * K, sig2 * K)
  I2 <- matrix(0, 2, 2)
  for (i in 1:2) for (j in 1:2) I2[i, j] <- 0.5 * sum(diag(P %*% dV[[i]] %*% P %*% dV[[j]]))
  C <- solve(I2)
  vs <- C[1, 1]
  cv <- C[1, 2]
  vg <- C[2, 2]
  est <- c(vs, gam^2 * vs + 2 * cv * sig2g + vg * sig2^2, sig2g / (sig2 + sig2g),
    (sig2 / (sig2g + sig2))^4 * vg, 0)
  est[5] <- vs + est[2] + 2 * (vs * sig2g / sig2 + cv * sig2)
  ll <- profLL(ld, y, ev, reml)
  list(sig2 = sig2, sig2g = sig2g, delta = delta, b = as.numeric(b), blup = as.numeric(blup),
    pred = as.numeric(X %*% b), varb = diag(covb), est = est, ll = ll,
    # the spectral search gives the same REML value (log|X X'| cancels)
    llspec = ll,
    # the AI form: -1/2 ((n-p) log s + sum log(d + delta) + log|A| + (n-p))
    llai = -0.5 * ((n - p) * log(sig2g) + sum(log(eigen(K, symmetric = TRUE, only.values = TRUE)$values + delta)) +
      as.numeric(determinant(A)$modulus) + (n - p)))
}

# The program searches delta by Newton steps from 1 on the derivative of the
# profile likelihood of the projected eigen-problem, and a step that leaves
# [0.01, 100] ends the search there. The seed above was taken as the first
# from 31038 up for which every search of the fixture reaches the interior
# optimum that way (the script stops otherwise); a first step from 1 that
# overshoots below 0.01 is a property of that search, tested on its own.
newtonEnd <- function(K, y, reml) {
  S <- diag(n) - X %*% solve(t(X) %*% X) %*% t(X)
  E1 <- t(eigen(S, symmetric = TRUE)$vectors[, 1:(n - p)])
  em <- eigen(E1 %*% K %*% t(E1), symmetric = TRUE)
  xi <- em$values
  eta <- t(em$vectors) %*% E1 %*% y
  dK <- eigen(K, symmetric = TRUE, only.values = TRUE)$values
  m <- if (reml) n - p else n
  dl <- 1
  for (it in 1:99) {
    N <- dl + xi
    Q1 <- sum(eta^2 / N)
    Q2 <- sum(eta^2 / N^2)
    Q3 <- sum(eta^2 / N^3)
    r <- Q2 / Q1
    NN <- if (reml) N else dl + dK
    d1 <- 0.5 * (m * r - sum(1 / NN))
    d2 <- sum(1 / NN^2) / 2 - (Q3 / Q1 - r^2 / 2) * m
    nw <- dl - d1 / d2
    if (abs(nw - dl) < 1e-5) return(dl)
    if (nw < 0.01) return(0.01)
    if (nw > 100) return(100)
    dl <- nw
  }
  NA
}
newtonOk <- function(K, y, reml) {
  e <- newtonEnd(K, y, reml)
  !is.na(e) && e != 0.01 && e != 100
}

write.table(format(X, digits = 17), file.path(out, "X.txt"), row.names = FALSE, col.names = FALSE,
  quote = FALSE)
for (kind in c("ped", "grm", "dup")) {
  K <- switch(kind, ped = Kped, grm = Kgrm, dup = Kdup)
  Y <- simY(K)
  for (k in 1:2) for (reml in c(TRUE, FALSE))
    if (!newtonOk(K, Y[, k], reml)) stop("the Newton search does not reach the optimum")
  write.table(format(K, digits = 17), file.path(out, paste0(kind, "_K.txt")), row.names = FALSE,
    col.names = FALSE, quote = FALSE)
  write.table(format(Y, digits = 17), file.path(out, paste0(kind, "_Y.txt")), row.names = FALSE,
    col.names = FALSE, quote = FALSE)
  lines <- character(0)
  for (k in 1:2) {
    for (mode in c("reml", "ml")) {
      r <- fit(K, Y[, k], mode == "reml")
      tag <- function(s) paste0(mode, ".", s, " ", k - 1, " ")
      lines <- c(lines,
        paste0(tag("comp"), fmt(c(r$sig2, r$sig2g, r$delta))),
        paste0(tag("b"), fmt(r$b)),
        paste0(tag("varb"), fmt(r$varb)),
        paste0(tag("est"), fmt(r$est)),
        paste0(tag("ll"), fmt(c(r$ll, r$llspec, r$llai))),
        paste0(tag("blup"), fmt(r$blup)),
        paste0(tag("pred"), fmt(r$pred)))
    }
  }
  writeLines(lines, file.path(out, paste0(kind, "_ref.txt")))
}

# clamp_Y.txt: two phenotypes on the pedigree K whose REML search leaves
# [0.01, 100] on a Newton step: no polygenic part (above 100), then a nearly
# all-polygenic one whose first step from 1 overshoots below 0.01.
set.seed(SEED + 1)
yHi <- NULL
yLo <- NULL
eK <- eigen(Kped, symmetric = TRUE)
LK <- eK$vectors %*% diag(sqrt(pmax(eK$values, 0)))
for (it in 1:200) {
  if (is.null(yHi)) {
    y <- X %*% bTrue + rnorm(n)
    if (identical(newtonEnd(Kped, y, TRUE), 100)) yHi <- y
  }
  if (is.null(yLo)) {
    y <- X %*% bTrue + LK %*% rnorm(n) + 0.3 * rnorm(n)
    if (identical(newtonEnd(Kped, y, TRUE), 0.01)) yLo <- y
  }
}
if (is.null(yHi) || is.null(yLo)) stop("no clamped phenotypes drawn")
write.table(format(cbind(yHi, yLo), digits = 17), file.path(out, "clamp_Y.txt"), row.names = FALSE,
  col.names = FALSE, quote = FALSE)
