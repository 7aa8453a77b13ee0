# Reference values of the gene-matrix test, made once from the repository
# root with
#
#     Rscript tests/data/ref/make_genemat_ref.R tests/data/vestral
#
# It writes the fixture (genemat_geno.txt: 30 samples x 8 variants, 0/1/2,
# -9 missing; genemat_vrt.txt: chromosome number and founder minor allele
# frequency per variant; genemat_sex.txt: 1 male, 2 female, -9 unknown) and
# genemat_ref.txt, blocks of "# name" followed by rows printed with %.17g.
# Genes, in list order: GB = variants 5, 1, 3; GA = 0, 3; GC = 6, 7 (variant
# 6 on X, 7 on Y; 2 and 4 unused); component GC flagged (no loadings).
# The estimation is transcribed in base R in matrix form (Psi = Z'V,
# Gamma = Z'W, A by lm.fit column by column, the weight step through
# Omega = V - W A literally); the standardisation is checked against
# scale(). The tests never need R.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(31337)
n <- 30; nv <- 8
maf <- c(0.3, 0.25, 0.1, 0.4, 0.2, 0.35, 0.3, 0.15)
chr <- c(1, 2, 2, 5, 7, 9, 23, 25)
sex <- sample(c(1, 2, -9), n, replace = TRUE, prob = c(0.45, 0.45, 0.1))
G <- sapply(maf, function(p) rbinom(n, 2, p))
G[, 4] <- pmin(2, G[, 4] + (G[, 2] > 0))                 # variants 1 and 3 related
G[cbind(c(2, 5, 9, 14, 20, 27, 3, 11, 6, 18, 25, 8), c(1, 2, 4, 6, 7, 7, 7, 8, 8, 8, 6, 2))] <- -9
write.table(G, file.path(out, "genemat_geno.txt"), row.names = FALSE, col.names = FALSE)
write.table(cbind(chr, maf), file.path(out, "genemat_vrt.txt"), row.names = FALSE, col.names = FALSE)
write.table(t(sex), file.path(out, "genemat_sex.txt"), row.names = FALSE, col.names = FALSE)

con <- file(file.path(out, "genemat_ref.txt"), "w")
emit <- function(name, m) {
  m <- as.matrix(m)
  cat("#", name, "\n", file = con, sep = " ")
  for (i in seq_len(nrow(m))) cat(sprintf("%.17g", m[i, ]), "\n", file = con)
}

genes <- list(GB = c(5, 1, 3), GA = c(0, 3), GC = c(6, 7))
flag <- c(0, 0, 1, 0)
vars <- sort(unique(unlist(genes)))                      # rows: 0 1 3 5 6 7
p <- length(vars); ng <- length(genes); nc <- ng + 1
vp <- matrix(0, p, nc)
for (g in seq_len(ng)) vp[match(genes[[g]], vars), g] <- 99
cp <- matrix(0, nc, nc); cp[1:ng, nc] <- 99
tp <- t(vp); tp[flag == 1, ] <- 0
load <- cbind(tp, cp); wmat <- cbind(diag(p), vp)

# Genotype rows: missing -> factor x founder frequency, then mean 0, mean
# square 1
Z <- matrix(0, p, n)
for (r in seq_len(p)) {
  v <- vars[r] + 1; x <- G[, v]
  fac <- rep(2, n)
  if (chr[v] == 23) fac <- ifelse(sex == 1, 1, ifelse(sex == 2, 2, 0))
  if (chr[v] == 25) fac <- ifelse(sex == 1, 1, 0)
  x[x == -9] <- fac[x == -9] * maf[v]
  Z[r, ] <- (x - mean(x)) / sd(x) * sqrt(n) / sqrt(n - 1)
  stopifnot(max(abs(Z[r, ] - scale(x) * sqrt(n / (n - 1)))) < 1e-12)
}
emit("variant_pattern", vp); emit("loading_pattern", load); emit("weight_pattern", wmat)
emit("genotype", Z)

wfree <- vp == 99; afree <- load == 99
crit <- function(W, A) { V <- cbind(diag(p), W); Psi <- t(Z) %*% V; Gam <- t(Z) %*% W
  sum((Psi - Gam %*% A)^2) }
estimate <- function(npass, tol) {
  W <- wfree * 1; A <- matrix(0, nc, p + nc)
  for (j in 1:nc) if (any(wfree[, j])) {
    s <- sum((t(Z) %*% W[, j])^2); W[, j] <- W[, j] * sqrt(n / s) }
  prev <- crit(W, A); pass <- 0
  while (pass < npass) {
    pass <- pass + 1
    Gam <- t(Z) %*% W; Psi <- t(Z) %*% cbind(diag(p), W)
    for (k in 1:(p + nc)) { R <- which(afree[, k]); if (!length(R)) next
      A[R, k] <- lm.fit(Gam[, R, drop = FALSE], Psi[, k])$coefficients }
    for (j in 1:nc) { S <- which(wfree[, j]); if (!length(S)) next
      beta <- -A[j, ]; beta[p + j] <- beta[p + j] + 1
      W0 <- W; W0[, j] <- 0
      Omega <- cbind(diag(p), W0) - W0 %*% A
      ZS <- Z[S, , drop = FALSE]
      w <- -solve(ZS %*% t(ZS), ZS %*% t(Z) %*% Omega %*% beta) / sum(beta^2)
      g <- t(ZS) %*% w; ss <- sum(g^2)
      if (ss > 0) W[S, j] <- w * sqrt(n / ss) }
    f <- crit(W, A)
    deltas <<- c(deltas, abs(prev - f))
    stop <- abs(prev - f) < tol; prev <- f
    if (stop) break
  }
  Gam <- t(Z) %*% W
  list(W = W, A = A, f = prev, pass = pass, fit = 1 - prev / (sum(Z^2) + sum(Gam^2)))
}
deltas <- NULL
for (np in c(1, 3)) {
  e <- estimate(np, 0)
  emit(sprintf("W_%d", np), e$W); emit(sprintf("A_%d", np), e$A); emit(sprintf("f_%d", np), e$f)
}
deltas <- NULL
e <- estimate(500, 1e-6)
# the stop is clear of rounding: the last change well below the tolerance,
# the one before well above it
nd <- length(deltas); stopifnot(deltas[nd] < 0.8e-6, deltas[nd - 1] > 1.2e-6)
emit("W_conv", e$W); emit("A_conv", e$A); emit("f_conv", e$f); emit("pass_conv", e$pass)
emit("fit_conv", e$fit)
close(con)
cat(R.version.string, "\n")
