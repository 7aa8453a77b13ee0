# Generator of the fixture and the reference values of the GEE pathway fit
# (tests/analyses/pathway/test_vestral_gee.cpp). Run once from the repository root
# with
#
#     Rscript tests/data/ref/make_gee_ref.R tests/data/vestral
#
# It writes
#   gee_X.txt    the gene matrix: 7 membership rows x 48 samples (pathways
#                P1 = G1 G2 G3, P2 = G3 G4, P3 = G5 G6; G3 is in two of them),
#                each row standardised to mean 0 and population variance 1;
#   gee_Y.txt    three Gaussian repeated measures (rows) of one trait, then
#                three 0/1 repeated measures of a binary trait;
#   gee_w0.txt   the starting gene weights of every fit: the first 7 outputs
#                of std::mt19937 seeded with 20261214, each divided by
#                2^32 - 1 (a four-line C++ program compiled with g++ below
#                prints them; the test checks its own stream against them);
#   gee_ref.txt  one line per reference value set: a name, then the values,
#                printed with %.17g so that the doubles are exact.
# The tests never need R or g++.
#
# The fit below is an independent transcription in R of the GEE pathway fit:
# dense solves with solve(), the coefficient step written with kronecker(),
# the working correlation estimated from the Pearson residuals.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(20261215)
N <- 48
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

# Repeated measures: a genetic signal, a subject effect shared by the three
# measures and AR-1 noise along them
sig <- 0.8 * S["G1", ] + 0.6 * S["G2", ] - 0.5 * S["G4", ] + 0.3 * S["G5", ]
subj <- rnorm(N, sd = 0.6)
e1 <- rnorm(N); e2 <- 0.5 * e1 + rnorm(N, sd = 0.87); e3 <- 0.5 * e2 + rnorm(N, sd = 0.87)
yg <- rbind(0.2 + sig + subj + e1, 0.5 + 1.1 * sig + subj + e2, 0.9 + 1.2 * sig + subj + e3)
yg <- round(yg, 6)
lin <- 0.9 * (S["G1", ] + S["G2", ]) / 2
yb <- rbind(rbinom(N, 1, plogis(-0.2 + lin + subj)), rbinom(N, 1, plogis(0.1 + lin + subj)),
            rbinom(N, 1, plogis(0.3 + lin + subj)))
Y <- rbind(yg, yb)

f17 <- function(v) sprintf("%.17g", v)
write.table(matrix(f17(X), nrow(X)), file.path(out, "gee_X.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")
write.table(matrix(f17(Y), nrow(Y)), file.path(out, "gee_Y.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")

# Starting weights from the C++ standard library's MT19937
src <- tempfile(fileext = ".cpp"); exe <- tempfile()
writeLines(c("#include <cstdio>", "#include <random>",
             "int main() { std::mt19937 g(20261214u); for (int i = 0; i < 7; i++)",
             "  printf(\"%.17g\\n\", (double)(unsigned)g() / 4294967295.0); }"), src)
stopifnot(system2("g++", c("-O0", "-o", exe, src)) == 0)
w0txt <- system2(exe, stdout = TRUE)
writeLines(w0txt, file.path(out, "gee_w0.txt"))
w0 <- as.numeric(w0txt)

eps <- 2^-52
fam <- list(
  list(mu = function(e) e, mueta = function(e) rep(1, length(e)),
       var = function(m) rep(1, length(m))),
  list(mu = function(e) pmin(pmax(1 / (1 + exp(-e)), eps), 1 - eps),
       mueta = function(e) ifelse(abs(e) > 30, eps, exp(e) / (1 + exp(e))^2),
       var = function(m) pmax(ifelse(m == 1, 0.999, m) * (1 - ifelse(m == 1, 0.999, m)), eps)))

# Centre a row and scale it to unit Euclidean length
unitRow <- function(v) (v - mean(v)) / sqrt(sum((v - mean(v))^2))
unitRows <- function(M) t(apply(M, 1, unitRow))

# Working correlation and scale from the Pearson residuals
workCor <- function(Y, M, V, corr) {
  T <- nrow(Y); n <- ncol(Y)
  E <- (Y - M) / sqrt(V)
  phi <- sum(E^2) / (n * T)
  R <- diag(T)
  if (corr == "exchangeable") {
    tot <- 0
    for (j in 1:T) for (k in 1:T) if (j != k) tot <- tot + sum(E[j, ] * E[k, ])
    a <- tot / (n * T * (T - 1) * phi)
    R[row(R) != col(R)] <- a
  } else if (corr == "AR-1") {
    a <- sum(E[-1, ] * E[-T, ]) / (n * (T - 1) * phi)
    R <- a^abs(row(R) - col(R))
  } else if (corr == "unstructured") {
    for (a in 1:T) for (b in 1:T) if (a != b) R[a, b] <- sum(E[a, ] * E[b, ]) / (n * phi)
  } else stopifnot(corr == "independence")
  R
}

# One reweighting step for every measure: means, variances, w and w z
reweight <- function(eta, Y, codes) {
  T <- nrow(Y)
  M <- V <- Wt <- WZ <- matrix(0, T, ncol(Y))
  for (m in 1:T) {
    fm <- fam[[codes[m]]]
    mu <- fm$mu(eta[m, ]); v <- fm$var(mu); d <- fm$mueta(eta[m, ])
    z <- eta[m, ] + (Y[m, ] - mu) / d
    M[m, ] <- mu; V[m, ] <- v; Wt[m, ] <- d^2 / v; WZ[m, ] <- Wt[m, ] * z
  }
  list(M = M, V = V, WZ = WZ)
}

# The inverse working-covariance block from the first sample's variances
block <- function(V, Rw) {
  D <- diag(sqrt(V[, 1]), nrow(V))
  solve(D %*% Rw %*% D)
}

geefit <- function(X, Y, codes, rows, lamG, lamP, w0, corr, thr) {
  N <- ncol(X); T <- nrow(Y); K <- length(rows); G <- nrow(X)
  Y <- unitRows(Y)
  W <- matrix(0, G, K)
  pos <- 0
  for (k in 1:K) for (r in rows[[k]]) { pos <- pos + 1; W[r, k] <- w0[pos] }
  U <- rbind(1, unitRows(t(W) %*% X))
  R <- solve(U %*% t(U), U %*% t(Y))
  st <- reweight(t(R) %*% U, Y, codes)
  B <- block(st$V, workCor(Y, st$M, st$V, corr))
  weights <- function() unlist(lapply(1:K, function(k) W[rows[[k]], k]))
  i <- 0
  repeat {
    bOld <- R; wOld <- weights()
    Vw <- solve(B)
    # Coefficients: vec(J) = ((S + lamP I)^-1 (x) Vw) sum_s f_s (x) Vw u_s
    S <- matrix(0, K + 1, K + 1); r <- numeric((K + 1) * T)
    for (s in 1:N) {
      S <- S + U[, s] %*% t(U[, s])
      r <- r + kronecker(U[, s], Vw %*% st$WZ[, s])
    }
    v <- kronecker(solve(S + lamP * diag(K + 1)), Vw) %*% r
    J <- matrix(v, K + 1, T, byrow = TRUE)
    # Gene weights of every component from all measures at once
    for (k in 1:K) {
      g <- J[k + 1, ]; h <- as.vector(t(g) %*% Vw)
      Xk <- X[rows[[k]], , drop = FALSE]
      A <- matrix(0, length(rows[[k]]), length(rows[[k]])); cc <- numeric(length(rows[[k]]))
      for (s in 1:N) {
        A <- A + (Xk[, s] %o% h) %*% t(Xk[, s] %o% g)
        cc <- cc + Xk[, s] * sum(h * st$WZ[, s])
      }
      W[rows[[k]], k] <- solve(A + lamG * diag(nrow(A)), cc)
    }
    U <- rbind(1, unitRows(t(W) %*% X))
    st <- reweight(t(J) %*% U, Y, codes)
    B <- block(st$V, workCor(Y, st$M, st$V, corr))
    diff <- sum(abs(abs(wOld) - abs(weights()))) + sum(abs(abs(bOld) - abs(J)))
    if (thr > diff) break
    R <- J
    i <- i + 1
    stopifnot(i < 1000)
  }
  list(iter = i + 1, coef = as.vector(R[-1, , drop = FALSE]), w = weights(), Y = Y)
}

con <- file(file.path(out, "gee_ref.txt"), "w")
emit <- function(name, v) cat(name, paste(f17(v), collapse = " "), "\n", file = con)

# The Gaussian measures normalised (what the fit leaves in its argument)
emit("unitY", as.vector(t(unitRows(yg))))

# Every working correlation on the Gaussian measures: lambda G 0.5,
# lambda P 2, --prothr 1e-4
for (corr in c("independence", "exchangeable", "AR-1", "unstructured")) {
  f <- geefit(X, yg, c(1, 1, 1), rows, 0.5, 2, w0, corr, 1e-4)
  emit(paste0(corr, "_iter"), f$iter); emit(paste0(corr, "_coef"), f$coef)
  emit(paste0(corr, "_w"), f$w)
}
# A threshold nothing reaches: the result 1, the starting coefficients
# and the weights of the first step
f <- geefit(X, yg, c(1, 1, 1), rows, 0.5, 2, w0, "exchangeable", 1e6)
emit("first_iter", f$iter); emit("first_coef", f$coef); emit("first_w", f$w)
# Binary measures: variances other than 1 enter the working covariance
f <- geefit(X, yb, c(2, 2, 2), rows, 0.5, 2, w0, "exchangeable", 1e-4)
emit("binary_iter", f$iter); emit("binary_coef", f$coef); emit("binary_w", f$w)
close(con)
