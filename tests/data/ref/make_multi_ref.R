# Generator of the fixture and the reference values of the multi-phenotype
# pathway fit (tests/analyses/pathway/test_vestral_multi.cpp). Run once from the
# repository root with
#
#     Rscript tests/data/ref/make_multi_ref.R tests/data/vestral
#
# It writes
#   multi_X.txt    the gene matrix: 8 membership rows x 40 samples (pathways
#                  P1 = G1 G2 G3, P2 = G3 G4, P3 = G5 G6, P4 = G7; G3 is in
#                  two of them), each row standardised to mean 0 and
#                  population variance 1;
#   multi_Y.txt    three phenotype rows: two correlated quantitative rows and
#                  a 0/1 row;
#   multi_ref.txt  one line per reference value set: a name, then the
#                  values, printed with %.17g so that the doubles are exact.
# The tests never need R.
#
# The reference fit below is an independent transcription of the fit in R:
# every gene-weight system is solved with solve() on sigma Xk Xk' + lambda I
# (the program goes through the eigendecomposition), the pathway system with
# solve() too.
#
# Starting weights: the fit draws one 32-bit output of the caller's MT19937
# per membership and divides it by 2^32 - 1. The tests pass std::mt19937
# seeded with 101 (two phenotypes) and 202 (three); the eight draws of each
# seed below were printed by
#
#     printf '#include <cstdio>\n#include <cstdlib>\n#include <random>\nint main(int c, char** v) { std::mt19937 g((unsigned)atol(v[1])); for (int i = 0; i < atoi(v[2]); i++) printf("%%.17g\\n", (double)(unsigned)g() / 4294967295.0); }\n' > draws.cpp && g++ -o draws draws.cpp && ./draws 101 8 && ./draws 202 8
#
# and are written to multi_ref.txt as well, where the test checks them
# against its own stream.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

w0_101 <- c(0.51639863092368432, 0.55254018575710717, 0.57066758386107808,
            0.95268435938113472, 0.028474226367770281, 0.98444761894281196,
            0.17152166300721505, 0.0013303931339947491)
w0_202 <- c(0.22420618385640118, 0.081766759762951821, 0.26405431243219746,
            0.69040595290493356, 0.97736115217613084, 0.36600587735092405,
            0.99293736973612978, 0.39580327444612123)

set.seed(20261215)
N <- 40
# Collapsed rare-variant counts of seven genes, beta(1, 25) weights
geneScore <- function(mafs) {
  s <- numeric(N)
  for (m in mafs) s <- s + rbinom(N, 2, m) * dbeta(m, 1, 25)
  s
}
std <- function(x) (x - mean(x)) / sqrt(sum((x - mean(x))^2) / length(x))
genes <- list(G1 = c(0.08, 0.12), G2 = c(0.05, 0.1, 0.15), G3 = c(0.2, 0.07),
              G4 = c(0.1, 0.1), G5 = c(0.25), G6 = c(0.06, 0.18, 0.09),
              G7 = c(0.15, 0.05))
S <- t(sapply(genes, function(m) std(geneScore(m))))
stopifnot(all(apply(S, 1, sd) > 0))
memb <- c("G1", "G2", "G3", "G3", "G4", "G5", "G6", "G7")
X <- S[memb, ]
rows <- list(P1 = 1:3, P2 = 4:5, P3 = 6:7, P4 = 8)

y1 <- 0.3 + 0.9 * (0.6 * S["G1", ] + 0.8 * S["G2", ] + 0.2 * S["G3", ]) -
  0.6 * (0.5 * S["G3", ] + 0.7 * S["G4", ]) + 0.2 * S["G7", ] + rnorm(N, sd = 0.8)
y2 <- -0.5 + 0.5 * y1 + 0.7 * S["G5", ] - 0.4 * S["G6", ] + rnorm(N, sd = 0.7)
y3 <- rbinom(N, 1, plogis(-0.2 + 1.2 * (0.7 * S["G1", ] + 0.5 * S["G2", ])))
Y <- rbind(round(y1, 6), round(y2, 6), y3)

f17 <- function(v) sprintf("%.17g", v)
write.table(matrix(f17(X), nrow(X)), file.path(out, "multi_X.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")
write.table(matrix(f17(Y), nrow(Y)), file.path(out, "multi_Y.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")

# The fit. Y: phenotype rows; w0: starting weight of each membership.
# Returns the iteration count (0 at the limit), intercepts, B (K x T),
# weights, variances, residual covariance and residual sum of squares.
mfit <- function(X, Y, rows, lamG, lamP, w0, thr, maxit) {
  K <- length(rows); T <- nrow(Y); G <- nrow(X); J <- length(unlist(rows))
  W <- matrix(0, G, K)
  pos <- 0
  for (k in 1:K) for (r in rows[[k]]) { pos <- pos + 1; W[r, k] <- w0[pos] }
  F <- t(W) %*% X
  for (k in 1:K) F[k, ] <- F[k, ] * sqrt(N / sum(F[k, ]^2))
  B <- solve(F %*% t(F), F %*% t(Y))        # K x T
  cc <- rowMeans(Y)
  p <- c(rep(0, J), rep(1, T), as.vector(t(B)))
  i <- 0
  repeat {
    if (i == maxit) { cc[] <- NaN; res <- 0; break }
    Yc <- Y - cc
    for (k in 1:K) {
      Xk <- X[rows[[k]], , drop = FALSE]
      sigma <- sum(B[k, ]^2)
      R <- Yc - t(B[-k, , drop = FALSE]) %*% F[-k, , drop = FALSE]
      v <- as.vector(solve(sigma * Xk %*% t(Xk) + lamG * diag(nrow(Xk)),
                           Xk %*% colSums(R)))
      v <- v * sqrt(N / sum(as.vector(v %*% Xk)^2))
      W[rows[[k]], k] <- v
      F[k, ] <- as.vector(v %*% Xk)
    }
    Ft <- rbind(1, F)
    M <- Ft %*% t(Ft) + lamP * diag(K + 1)
    Sinv <- solve(M)
    H <- Sinv %*% Ft %*% t(Y)
    cc <- H[1, ]; B <- H[-1, , drop = FALSE]
    q <- c(unlist(lapply(1:K, function(k) W[rows[[k]], k])), cc, as.vector(t(B)))
    crit <- sum(abs(q - p))
    p <- q
    i <- i + 1
    if (crit <= thr) {
      res <- i
      E <- Y - t(H) %*% Ft
      cov <- E %*% t(E) / (N - 1 - K)
      vr <- diag(Sinv %*% M %*% Sinv)
      break
    }
  }
  dev <- sum((Y - cc - t(B) %*% (t(W) %*% X))^2)
  list(iter = res, c = cc, B = B, w = p[1:J], var = vr, cov = cov, dev = dev)
}

con <- file(file.path(out, "multi_ref.txt"), "w")
emit <- function(name, v) cat(name, paste(f17(v), collapse = " "), "\n", file = con)
# The lower triangle row by row
lower <- function(A) unlist(lapply(1:nrow(A), function(i) A[i, 1:i]))
put <- function(tag, f, w0) {
  emit(paste0(tag, "_w0"), w0)
  emit(paste0(tag, "_iter"), f$iter)
  emit(paste0(tag, "_coef"), as.vector(f$B))   # k + m K: column after column
  emit(paste0(tag, "_w"), f$w)
  emit(paste0(tag, "_c"), f$c)
  emit(paste0(tag, "_var"), f$var)
  emit(paste0(tag, "_cov"), lower(f$cov))
  emit(paste0(tag, "_dev"), f$dev)
}

# two: the quantitative rows, lambda G 2, lambda P 5, --prothr 1e-4
put("two", mfit(X, Y[1:2, ], rows, 2, 5, w0_101, 1e-4, 400), w0_101)
# three: all rows (the 0/1 one by least squares too), lambda G 3, lambda P 1,
# --prothr 1e-6
put("three", mfit(X, Y, rows, 3, 1, w0_202, 1e-6, 400), w0_202)
close(con)
