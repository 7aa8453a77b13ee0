# Reference values of the truncated ridge regression, made once from the
# repository root with
#
#     Rscript tests/data/ref/make_ridge_ref.R tests/data/vestral
#
# It writes the fixture (ridge_X.txt: 7 coefficient rows, the first all
# ones, x 24 samples; ridge_y.txt: 0/1 phenotypes) and ridge_ref.txt, blocks
# of "# name" followed by rows of numbers printed with %.17g. The fit below
# is a transcription of the method in base R with the projection P and the
# inverses formed literally (solve()); its results are checked here against
# glm() (no penalised coefficient) and against optim() on the penalised
# log-likelihood, so the reference does not rest on the transcription alone.
# The tests never need R.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(20261214)
n <- 24
X <- rbind(1, matrix(round(rnorm(6 * n), 3), 6, n))
X[4, ] <- round(X[2, ] * 0.6 + X[4, ] * 0.8, 3)          # correlated predictors
btrue <- c(-0.3, 1.2, -0.8, 0.5, 0, 0.9, -0.4)
y <- as.numeric(runif(n) < plogis(drop(t(X) %*% btrue)))
stopifnot(sum(y) >= 5, sum(1 - y) >= 5)
write.table(X, file.path(out, "ridge_X.txt"), row.names = FALSE, col.names = FALSE)
write.table(t(y), file.path(out, "ridge_y.txt"), row.names = FALSE, col.names = FALSE)

con <- file(file.path(out, "ridge_ref.txt"), "w")
emit <- function(name, m) {
  m <- as.matrix(m)
  cat("#", name, "\n", file = con, sep = " ")
  for (i in seq_len(nrow(m))) cat(sprintf("%.17g", m[i, ]), "\n", file = con)
}

seqk <- function(from, to, n, ink, outk) {
  f <- switch(ink + 1, identity, log, exp)
  g <- switch(outk + 1, identity, log, exp)
  a <- f(from); b <- f(to); st <- (b - a) / (n - 1)
  v <- numeric(n); cur <- a
  for (i in seq_len(n)) { if (i > 1) cur <- cur + st; v[i] <- g(cur) }
  v
}

# One penalised fit; pen holds 0-based indices. Returns the coefficients and
# the iteration at which the change fell below tol (NA at the limit).
ridge <- function(y, X, w, beta, lambda, pen, tol, maxit, space = "auto") {
  pen <- pen + 1; oth <- setdiff(seq_len(nrow(X)), pen); n <- ncol(X)
  for (i in seq_len(maxit) - 1) {
    eta <- pmin(drop(t(X) %*% beta), 1e10)
    mu <- exp(eta) / (1 + exp(eta)); v <- pmax(mu * (1 - mu), 1e-10); sv <- sqrt(v)
    E <- sweep(X[pen, , drop = FALSE], 2, sv, "*"); F <- sweep(X[oth, , drop = FALSE], 2, sv, "*")
    u <- sv * (eta + (y - mu) / v)
    P <- diag(n)
    if (length(oth)) P <- P - t(F) %*% solve(F %*% t(F)) %*% F
    g <- numeric(0)
    if (length(pen)) {
      D <- diag(w[pen], length(pen))
      if (space == "coef" || (space == "auto" && length(pen) < n)) {
        g <- solve(E %*% P %*% t(E) + 2 * lambda * D, E %*% P %*% u)
      } else {
        B <- solve(D) %*% E %*% P
        g <- B %*% solve(P %*% t(E) %*% solve(D) %*% E %*% P + 2 * lambda * diag(n), u)
      }
    }
    r <- u; if (length(pen)) r <- u - t(E) %*% g
    new <- numeric(nrow(X)); new[pen] <- g
    if (length(oth)) new[oth] <- solve(F %*% t(F), F %*% r)
    if (sum(abs(new - beta)) < tol) return(list(beta = beta, iter = i))
    beta <- new
  }
  list(beta = beta, iter = NA)
}
path <- function(y, X, w, lambdas, pen, tol, maxit) {
  beta <- numeric(nrow(X)); P <- NULL; it <- NULL
  for (l in lambdas) { f <- ridge(y, X, w, beta, l, pen, tol, maxit); beta <- f$beta
    P <- rbind(P, beta); it <- c(it, f$iter) }
  list(path = unname(P), iter = it)
}
trunc <- function(P, thr, from) { for (j in from:ncol(P)) P[P[, j] < thr, j] <- 0; P }

w <- c(0, 1, 0.5, 2, 1, 1, 1.5)
pen <- which(w != 0) - 1
lambdas <- seqk(0.01, 10, 5, 1, 2)
tol <- 1e-10; maxit <- 100

# Independent checks: the penalised log-likelihood's optimum and glm()
nll <- function(b, y, X, w, lambda) { eta <- drop(t(X) %*% b)
  -sum(y * eta - log1p(exp(eta))) + lambda * sum(w * b^2) }
grad <- function(b, y, X, w, lambda) { mu <- plogis(drop(t(X) %*% b))
  -drop(X %*% (y - mu)) + 2 * lambda * w * b }

pa <- path(y, X, w, lambdas, pen, tol, maxit)
for (k in seq_along(lambdas)) {
  o <- optim(numeric(7), nll, grad, y = y, X = X, w = w, lambda = lambdas[k], method = "BFGS",
             control = list(reltol = 1e-14, maxit = 10000))
  stopifnot(max(abs(o$par - pa$path[k, ])) < 1e-5)
}
emit("lambdas", t(lambdas))
emit("path", pa$path)
emit("path_iter", t(pa$iter))

# No penalised coefficient: the logistic maximum-likelihood fit
ml <- ridge(y, X, w, numeric(7), 1, integer(0), tol, maxit)
gl <- glm(y ~ t(X) - 1, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
stopifnot(max(abs(ml$beta - coef(gl))) < 1e-7)
emit("unpenalised", t(ml$beta))
# Every coefficient penalised (P = I), the intercept's factor 0.25
wall <- c(0.25, w[-1])
al <- ridge(y, X, wall, numeric(7), 0.3, 0:6, tol, maxit)
emit("all_penalised", t(al$beta))

# Sample space: as many (6) and more (7, 8) listed coefficients than
# samples, against the coefficient-space formula
for (ns in c(6, 7, 8)) {
  Xs <- X[, 1:ns]; ys <- y[1:ns]
  a <- ridge(ys, Xs, w, numeric(7), 0.7, pen, tol, maxit, "coef")
  b <- ridge(ys, Xs, w, numeric(7), 0.7, pen, tol, maxit, "sample")
  stopifnot(max(abs(a$beta - b$beta)) < 1e-8)
  emit(sprintf("small_%d", ns), t(a$beta))
}
wide <- rbind(X[, 1:6], X[2:4, 1:6] * X[5:7, 1:6])     # 10 coefficients, 6 samples
ww <- c(0, w[-1], 1, 2, 0.5)
a <- ridge(y[1:6], wide, ww, numeric(10), 0.7, which(ww != 0) - 1, tol, maxit, "coef")
b <- ridge(y[1:6], wide, ww, numeric(10), 0.7, which(ww != 0) - 1, tol, maxit, "sample")
stopifnot(max(abs(a$beta - b$beta)) < 1e-8)
emit("wide_X", wide)
emit("wide", t(a$beta))

# Cross-validation: 3 folds, thresholds, loss table, choice, final path
nf <- 3
thr <- c(-100, 0, 0.1, 0.3)
cs <- which(y == 1); ct <- which(y == 0)
fold <- function(idx, f) { per <- length(idx) / nf
  a <- floor(f * per + 0.5); b <- floor((f + 1) * per + 0.5)
  if (b > a) idx[(a + 1):b] else integer(0) }
loss <- matrix(0, length(thr), length(lambdas))
fp <- list(); ft <- list()
for (f in 0:(nf - 1)) {
  te <- c(fold(cs, f), fold(ct, f)); tr <- setdiff(seq_len(n), te)
  ft[[f + 1]] <- te
  fp[[f + 1]] <- path(y[tr], X[, tr], w, lambdas, pen, tol, maxit)$path
}
for (t in seq_along(thr)) for (f in 1:nf) {
  P <- trunc(fp[[f]], thr[t], 2)
  te <- ft[[f]]
  eta <- P %*% X[, te, drop = FALSE]
  loss[t, ] <- loss[t, ] + rowSums(log(1 + exp(eta)) - sweep(eta, 2, y[te], "*"))
}
loss <- loss / nf
best <- which(loss == min(loss), arr.ind = TRUE)
best <- best[order(best[, 1], best[, 2]), , drop = FALSE][1, 1]
emit("cv_cases", t(c(length(cs), length(ct))))
for (f in 1:nf) emit(sprintf("cv_test_%d", f - 1), t(ft[[f]] - 1))
emit("cv_loss", loss)
emit("cv_best", t(thr[best]))
emit("cv_path", trunc(path(y, X, w, lambdas, pen, tol, maxit)$path, thr[best], 1))
emit("seq", rbind(seqk(0.001, 1000, 7, 1, 2), c(seqk(1, 3, 5, 0, 1), 0, 0),
                  c(seqk(0, 1, 3, 2, 0), 0, 0, 0, 0), c(seqk(-1, 2, 4, 0, 2), 0, 0, 0)))
close(con)
cat(R.version.string, "\n")
