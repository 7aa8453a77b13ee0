# Generator of the fixture and the reference values of the penalised pathway
# fit (tests/analyses/pathway/test_vestral_fit.cpp). Run once from the repository
# root with
#
#     Rscript tests/data/ref/make_fit_ref.R tests/data/vestral
#
# It writes
#   fit_X.txt    the gene matrix: 7 membership rows x 40 samples (pathways
#                P1 = G1 G2 G3, P2 = G3 G4, P3 = G5 G6; G3 is in two of them),
#                each row standardised to mean 0 and population variance 1;
#   fit_y.txt    two phenotype rows: Gaussian, then binomial (0/1);
#   fit_ref.txt  one line per reference value set: a name, then the values,
#                printed with %.17g so that the doubles are exact.
# The tests never need R.
#
# The reference fit below is an independent transcription of the two-level
# ridge fit in R: dense solves with solve() (the program solves through the
# square of each system), lm() and glm() for the limits.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(20261214)
N <- 40
# Collapsed rare-variant counts of six genes, beta(1, 25) weights
geneScore <- function(mafs) {
  s <- numeric(N)
  for (m in mafs) s <- s + rbinom(N, 2, m) * dbeta(m, 1, 25)
  s
}
std <- function(x) (x - mean(x)) / sqrt(sum((x - mean(x))^2) / length(x))
genes <- list(G1 = c(0.08, 0.12), G2 = c(0.05, 0.1, 0.15), G3 = c(0.2, 0.07),
              G4 = c(0.1, 0.1), G5 = c(0.25), G6 = c(0.06, 0.18, 0.09))
S <- t(sapply(genes, function(m) std(geneScore(m))))
stopifnot(all(apply(S, 1, sd) > 0))
memb <- c("G1", "G2", "G3", "G3", "G4", "G5", "G6")
X <- S[memb, ]
rows <- list(P1 = 1:3, P2 = 4:5, P3 = 6:7)

yg <- 0.3 + 0.9 * (0.6 * S["G1", ] + 0.8 * S["G2", ] + 0.2 * S["G3", ]) -
  0.6 * (0.5 * S["G3", ] + 0.7 * S["G4", ]) + 0.2 * S["G5", ] + rnorm(N, sd = 0.8)
yg <- round(yg, 6)
yb <- rbinom(N, 1, plogis(-0.2 + 1.2 * (0.7 * S["G1", ] + 0.5 * S["G2", ])))
Y <- rbind(yg, yb)

f17 <- function(v) sprintf("%.17g", v)
write.table(matrix(f17(X), nrow(X)), file.path(out, "fit_X.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")
write.table(matrix(f17(Y), nrow(Y)), file.path(out, "fit_y.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")

eps <- 2^-52
fam <- list(
  list(mu = function(e) e, mueta = function(e) rep(1, length(e)),
       var = function(m) rep(1, length(m)),
       qi = function(y, m) -0.5 * sum((y - m)^2)),
  list(mu = function(e) pmin(pmax(1 / (1 + exp(-e)), eps), 1 - eps),
       mueta = function(e) ifelse(abs(e) > 30, eps, exp(e) / (1 + exp(e))^2),
       var = function(m) pmax(ifelse(m == 1, 0.999, m) * (1 - ifelse(m == 1, 0.999, m)), eps),
       qi = function(y, m) sum(y * log(m / (1 - m)) + log(1 - m))))

# The fit. Y: phenotype rows; codes: family per row; flags: phenotype x
# component; w0: starting weight of each membership. Returns the iteration
# count (0 at the limit), intercepts, coefficients, weights and deviance.
vfit <- function(X, Y, codes, flags, rows, lamG, lamP, w0, thr, maxit) {
  K <- length(rows); P <- nrow(Y); G <- nrow(X)
  W <- matrix(0, G, K)
  pos <- 0
  for (k in 1:K) for (r in rows[[k]]) { pos <- pos + 1; W[r, k] <- w0[pos] }
  F <- t(W) %*% X
  for (k in 1:K) F[k, ] <- F[k, ] * sqrt(N / sum(F[k, ]^2))
  H <- solve(F %*% t(F), F)
  b0 <- numeric(P); beta <- matrix(0, P, K); z <- matrix(0, P, N); d <- z
  for (j in 1:P) {
    fm <- fam[[codes[j]]]
    beta[j, ] <- H %*% Y[j, ]
    b0[j] <- mean(Y[j, ])
    eta <- as.vector(beta[j, ] %*% F) + b0[j]
    m <- fm$mueta(eta)
    z[j, ] <- eta + (Y[j, ] - fm$mu(eta)) / m
    d[j, ] <- m
  }
  getp <- function() c(unlist(lapply(1:K, function(k) W[rows[[k]], k])), b0, as.vector(t(beta)))
  p <- c(rep(0, length(unlist(rows))), rep(1, P), as.vector(t(beta)))
  i <- 0
  repeat {
    if (i == maxit) { b0[] <- NaN; res <- 0; break }
    for (k in 1:K) {
      Xk <- X[rows[[k]], , drop = FALSE]
      a <- 0
      for (j in 1:P) {
        if (flags[j, k] == 0) next
        r <- z[j, ] - b0[j] - as.vector(beta[j, -k, drop = FALSE] %*% F[-k, , drop = FALSE])
        A <- beta[j, k]^2 * Xk %*% diag(d[j, ]) %*% t(Xk) + lamG * diag(nrow(Xk))
        cc <- beta[j, k] * Xk %*% (d[j, ] * r)
        w <- as.vector(solve(A, cc))
        w <- w * sqrt(N / sum(as.vector(w %*% Xk)^2))
        a <- a + w
      }
      W[rows[[k]], k] <- a
      F[k, ] <- as.vector(a %*% Xk)
    }
    Ft <- rbind(1, F)
    for (j in 1:P) {
      fm <- fam[[codes[j]]]
      A <- Ft %*% diag(d[j, ]) %*% t(Ft) + lamP * diag(K + 1)
      b <- as.vector(solve(A, Ft %*% (d[j, ] * z[j, ])))
      b0[j] <- b[1]; beta[j, ] <- b[-1]
      eta <- as.vector(b %*% Ft)
      mu <- fm$mu(eta); V <- fm$var(mu)
      d[j, ] <- V
      z[j, ] <- eta + (Y[j, ] - mu) / V
    }
    q <- getp()
    crit <- sum(abs(q - p))
    p <- q
    i <- i + 1
    if (crit <= thr) { res <- i; break }
  }
  F0 <- t(W) %*% X
  dev <- 0
  for (j in 1:P) {
    fm <- fam[[codes[j]]]
    dev <- dev - 2 * fm$qi(Y[j, ], fm$mu(as.vector(beta[j, ] %*% F0) + b0[j])) + 1e-5
  }
  list(iter = res, b0 = b0, beta = as.vector(t(beta)), w = p[seq_along(unlist(rows))],
       dev = dev, F = F0)
}

# Starting weights from the predefined gene weights, membership by membership
gw <- c(G1 = 0.2, G2 = 0.5, G3 = 0.9, G4 = 0.4, G5 = 0.7, G6 = 0.3)
w0 <- unname(gw[memb])
one <- matrix(1, 1, 3)
con <- file(file.path(out, "fit_ref.txt"), "w")
emit <- function(name, v) cat(name, paste(f17(v), collapse = " "), "\n", file = con)

# gauss: Gaussian row, lambda G 2, lambda P 5, --prothr 1e-4
g <- vfit(X, Y[1, , drop = FALSE], 1, one, rows, 2, 5, w0, 1e-4, 200)
emit("gauss_iter", g$iter); emit("gauss_beta", g$beta); emit("gauss_w", g$w)
emit("gauss_b0", g$b0); emit("gauss_dev", g$dev)

# gauss_first: the same after one iteration (a threshold nothing exceeds)
g1 <- vfit(X, Y[1, , drop = FALSE], 1, one, rows, 2, 5, w0, 1e6, 200)
emit("first_iter", g1$iter); emit("first_beta", g1$beta); emit("first_w", g1$w)
emit("first_dev", g1$dev)

# lm: lambda P 1e-8, lambda G 100; lm(y ~ F1 + F2 + F3) on the final scores
l <- vfit(X, Y[1, , drop = FALSE], 1, one, rows, 100, 1e-8, w0, 1e-4, 400)
Fl <- t(l$F)
fit <- lm(Y[1, ] ~ Fl[, 1] + Fl[, 2] + Fl[, 3])
emit("lm_iter", l$iter); emit("lm_w", l$w); emit("lm_coef", unname(coef(fit)))
emit("lm_rss", sum(residuals(fit)^2))

# glm: binomial row, one component P1' = (G1, G2), both penalties 1e-8,
# --prothr 1e-7; glm(y ~ f) on the final score and glm(y ~ X1 + X2)
rows1 <- list(C = 1:2)
b <- vfit(X, Y[2, , drop = FALSE], 2, matrix(1, 1, 1), rows1, 1e-8, 1e-8, w0[1:2], 1e-7, 400)
fb <- as.vector(b$F)
gf <- glm(Y[2, ] ~ fb, family = binomial)
gx <- glm(Y[2, ] ~ X[1, ] + X[2, ], family = binomial)
emit("glm_iter", b$iter); emit("glm_beta", b$beta); emit("glm_w", b$w); emit("glm_dev", b$dev)
emit("glm_f_coef", unname(coef(gf))); emit("glm_x_coef", unname(coef(gx)))
emit("glm_deviance", deviance(gf))

# multi: both rows, the binomial one flagged for P1 only; lambda 3 and 4
flags <- rbind(c(1, 1, 1), c(1, 0, 0))
m <- vfit(X, Y, c(1, 2), flags, rows, 3, 4, w0, 1e-4, 400)
emit("multi_iter", m$iter); emit("multi_beta", m$beta); emit("multi_w", m$w)
emit("multi_dev", m$dev)
close(con)
