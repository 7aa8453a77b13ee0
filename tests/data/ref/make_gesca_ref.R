# Generator of the fixture and the reference values of the GeSCA fit
# (tests/analyses/pathway/test_gesca_fit.cpp). Run once from the repository root with
#
#     Rscript tests/data/ref/make_gesca_ref.R tests/data/vestral
#
# It writes
#   gesca_data.txt   8 manifest rows x 40 samples: gene scores G1 G2 G3 (gene
#                    set A), G4 G5 (gene set B), a covariate COV, the
#                    phenotype Y and a second phenotype Y2;
#   gesca_cases.txt  the model layouts, one block per case: the data rows,
#                    the two penalties, the generator seed, the three
#                    templates, the weight, free-path and loading lists and,
#                    for the interaction cases, the latent names and the
#                    latent-to-manifest map;
#   gesca_ref.txt    one line per reference value set: "<case>_<what>", then
#                    the values, printed with %.17g so that the doubles are
#                    exact.
# The tests never need R.
#
# The fit below is an independent transcription of the alternating least
# squares in base R: dense products, solve() for every system. Its random
# starting values are the outputs of a 32-bit Mersenne Twister seeded with
# the case's seed through the reference initialisation, divided by
# 2^32 - 1: R's own Mersenne Twister is loaded with that state through
# .Random.seed, and runif() * 2^32 gives the raw outputs back exactly.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(20261215)
N <- 40
geneScore <- function(mafs) {
  s <- numeric(N)
  for (m in mafs) s <- s + rbinom(N, 2, m) * dbeta(m, 1, 25)
  round(s, 6)
}
genes <- list(G1 = c(0.08, 0.12), G2 = c(0.05, 0.1, 0.15), G3 = c(0.2, 0.07),
              G4 = c(0.1, 0.1), G5 = c(0.25, 0.06))
S <- t(sapply(genes, geneScore))
stopifnot(all(apply(S, 1, sd) > 0))
cov <- round(rnorm(N, 50, 10), 3)
zs <- function(x) (x - mean(x)) / sd(x)
y <- round(0.8 * zs(S["G1", ]) + 0.5 * zs(S["G2", ]) - 0.6 * zs(S["G4", ]) +
           0.3 * zs(cov) + rnorm(N), 6)
y2 <- round(0.5 * y + 0.7 * zs(S["G5", ]) + rnorm(N, sd = 0.7), 6)
D <- rbind(S, COV = cov, Y = y, Y2 = y2)

f17 <- function(v) sprintf("%.17g", v)
write.table(matrix(f17(D), nrow(D)), file.path(out, "gesca_data.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")

# --- The reference Mersenne Twister initialisation, in doubles ---
mulmod32 <- function(a, x) {
  ah <- a %/% 65536; al <- a %% 65536
  (((ah * x) %% 65536) * 65536 + al * x) %% 4294967296
}
mtState <- function(seed) {
  mt <- numeric(624)
  mt[1] <- seed
  for (i in 2:624) {
    x <- mt[i - 1]
    lo <- x %% 4
    x <- x - lo + bitwXor(as.integer(lo), as.integer(x %/% 2^30))
    mt[i] <- (mulmod32(1812433253, x) + (i - 1)) %% 4294967296
  }
  mt
}
draws <- function(seed, n) {
  st <- mtState(seed)
  st <- ifelse(st >= 2^31, st - 2^32, st)
  stopifnot(all(st != -2^31))
  RNGkind("Mersenne-Twister")
  assign(".Random.seed", c(10403L, 624L, as.integer(st)), envir = globalenv())
  runif(n) * 2^32 / 4294967295
}
# The first output of the reference generator seeded with 5489
stopifnot(draws(5489, 1) * 4294967295 == 3499211612)

# --- The fit ---
# Z0: J x N data; Wt: L x J weight template; Bt: L x L path template; Ct: J x L
# loading template or NULL; wl: P weight lists, fp: free paths (to * L +
# from), ll: J loading lists (all 0-based); nm, map: latent names and
# latent-to-manifest map of the interaction latents (gesca2).
gesca <- function(Z0, Wt, Bt, Ct, wl, fp, ll, lamP, lamG, seed, P, gesca2 = FALSE,
                  nm = character(0), map = list()) {
  J <- nrow(Z0); N <- ncol(Z0); L <- nrow(Wt)
  o <- if (L > P) J else 0
  hasC <- !is.null(Ct)
  M <- if (hasC) J + L else L
  nW <- length(unlist(wl)); nC <- length(unlist(ll))
  start <- draws(seed, nW + length(fp) + nC)
  W <- Wt; B <- Bt; C <- Ct
  at <- 0
  nxt <- function() { at <<- at + 1; start[at] }
  for (i in seq_len(P)) for (m in wl[[i]]) W[o + i, m + 1] <- nxt()
  for (f in fp) B[f %/% L + 1, f %% L + 1] <- nxt()
  if (hasC) for (j in seq_len(J)) for (k in ll[[j]]) C[j, k + 1] <- nxt()
  Z <- t(apply(Z0, 1, function(x) (x - mean(x)) / sqrt(sum((x - mean(x))^2) / N)))
  mkA <- function() if (hasC) rbind(C, B) else B
  mkV <- function() if (hasC) rbind(diag(J), W) else W
  prev <- 1e15; it <- 0
  repeat {
    A <- mkA()
    R <- A %*% W - mkV()
    wpen <- 0
    for (p in seq_len(L)) {
      li <- p - o
      if (li < 1 || length(wl[[li]]) == 0) next
      r <- if (hasC) J + p else p
      a <- A[, p]
      e <- numeric(M); e[r] <- 1
      beta <- e - a
      wp <- W[p, ]
      Y <- R - a %o% wp + e %o% wp
      idx <- wl[[li]] + 1
      Zp <- Z[idx, , drop = FALSE]
      G <- sum(beta^2) * Zp %*% t(Zp)
      # The ridge is left out when the loading list of the same position
      # holds a latent; positions beyond the loading lists keep it.
      if (!(li <= J && length(ll[[li]]) > 0)) G <- G + lamG * diag(length(idx))
      u <- as.vector(beta %*% Y)
      q <- as.vector(u %*% Z)
      w <- as.vector(solve(G, as.vector(Zp %*% q)))
      w <- w * sqrt(N / sum(as.vector(w %*% Zp)^2))
      d <- w - W[p, idx]
      R[, idx] <- R[, idx] + a %o% d
      R[r, idx] <- R[r, idx] - d
      W[p, idx] <- w
      wpen <- wpen + sum(w^2)
    }
    Gam <- W %*% Z
    if (gesca2) for (i in seq_along(nm)) {
      n <- nm[i]
      if (!(n %in% names(map)) || length(map[[n]]) > 0) next
      star <- regexpr("*", n, fixed = TRUE)
      if (star < 0) next
      a1 <- match(substr(n, 1, star - 1), nm)
      a2 <- match(substr(n, star + 1, nchar(n)), nm)
      stopifnot(!is.na(a1), !is.na(a2))
      Gam[i, ] <- Gam[a1, ] * Gam[a2, ]
    }
    if (hasC) for (j in seq_len(J)) {
      K <- which(Ct[j, ] == 99)
      if (!length(K)) next
      GK <- Gam[K, , drop = FALSE]
      C[j, K] <- solve(GK %*% t(GK), GK %*% Z[j, ])
    }
    ppen <- 0
    for (j in seq_len(L)) {
      K <- which(Bt[j, ] == 99)
      if (!length(K)) next
      GK <- Gam[K, , drop = FALSE]
      b <- solve(GK %*% t(GK) + lamP * diag(length(K)), GK %*% Gam[j, ])
      B[j, K] <- b
      ppen <- ppen + sum(b^2)
    }
    A <- mkA()
    Psi <- mkV() %*% Z
    rss <- sum((Psi - A %*% Gam)^2)
    it <- it + 1
    f <- rss + lamP * ppen + lamG * wpen
    imp <- prev - f
    if (it == 5000 || is.nan(imp) || imp <= 0.001) break
    prev <- f
  }
  fit <- 1 - f / sum(Psi^2)
  d0 <- N * J; d1 <- N * J - (length(ll) + length(fp) + nW)
  Cv <- numeric(0)
  if (hasC) for (j in seq_len(J)) Cv <- c(Cv, C[j, ll[[j]] + 1])
  Cv <- c(Cv, numeric(max(0, J - length(Cv))))
  Wv <- numeric(0)
  for (i in seq_len(P)) Wv <- c(Wv, W[o + i, wl[[i]] + 1])
  list(iter = it, fit = fit, afit = if (d1 > 0) 1 - (1 - fit) * d0 / d1 else NaN,
       W = Wv, B = sapply(fp, function(f) B[f %/% L + 1, f %% L + 1]), C = Cv,
       R2M = if (hasC) rowSums((C %*% Gam)^2) / rowSums(Z^2) else rep(NaN, J),
       R2S = rowSums((B %*% Gam)^2) / rowSums(Gam^2))
}

# --- The cases ---
cases <- file(file.path(out, "gesca_cases.txt"), "w")
ref <- file(file.path(out, "gesca_ref.txt"), "w")
emitMat <- function(tag, X) {
  if (is.null(X)) { cat(tag, 0, 0, "\n", file = cases); return() }
  cat(tag, nrow(X), ncol(X), f17(as.vector(t(X))), "\n", file = cases)
}
runCase <- function(name, rows, lamP, lamG, seed, P, Wt, Bt, Ct, wl, fp, ll,
                    gesca2 = FALSE, nm = character(0), map = list()) {
  cat("case", name, "\n", file = cases)
  cat("rows", rows, "\n", file = cases)
  cat("lambda", f17(lamP), f17(lamG), "\n", file = cases)
  cat("seed", seed, "\n", file = cases)
  cat("P", P, "\n", file = cases)
  cat("gesca2", as.integer(gesca2), "\n", file = cases)
  emitMat("weight", Wt); emitMat("path", Bt); emitMat("loading", Ct)
  for (l in wl) cat("wlist", l, "\n", file = cases)
  cat("freepath", fp, "\n", file = cases)
  for (l in ll) cat("llist", l, "\n", file = cases)
  if (length(nm)) cat("names", nm, "\n", file = cases)
  for (k in names(map)) cat("map", k, map[[k]], "\n", file = cases)
  cat("end\n", file = cases)
  g <- gesca(D[rows + 1, , drop = FALSE], Wt, Bt, Ct, wl, fp, ll, lamP, lamG, seed, P,
             gesca2, nm, map)
  for (k in names(g)) cat(paste0(name, "_", k), f17(g[[k]]), "\n", file = ref)
  invisible(g)
}

# The layout of one phenotype: J = 7 (G1..G5, COV, Y), P = 4 latents (A, B,
# COV, PHENOTYPE); A and B have free weights, COV and PHENOTYPE a fixed 1;
# every latent predicts PHENOTYPE.
J <- 7; P <- 4
Sw <- matrix(0, J, P)
Sw[1:3, 1] <- 99; Sw[4:5, 2] <- 99; Sw[6, 3] <- 1; Sw[7, 4] <- 1
wl <- list(0:2, 3:4, integer(0), integer(0))
pathT <- function(L, s) {
  Bt <- matrix(0, L, L); Bt[L, (s + 1):(L - 1)] <- 99
  list(Bt = Bt, fp = (L - 1) * L + s:(L - 2))
}
pt <- pathT(P, 0)
noLoad <- rep(list(integer(0)), J)

# formative: no loading block
runCase("formative", 0:6, 1, 2, 101, P, t(Sw), pt$Bt, NULL, wl, pt$fp, noLoad)
# both penalties 0: f is the residual sum of squares
runCase("unpenalised", 0:6, 0, 0, 102, P, t(Sw), pt$Bt, NULL, wl, pt$fp, noLoad)
# reflective, a loading block without free loadings
runCase("reflective", 0:6, 1, 2, 103, P, t(Sw), pt$Bt, matrix(0, J, P), wl, pt$fp, noLoad)
# loadings: every gene on its gene set, COV on COV, Y on PHENOTYPE, A and B:
# nine free loadings for seven manifests; the loading lists 0 to 3 are not
# empty, so A and B are re-estimated without the weight ridge
Ct <- matrix(0, J, P)
Ct[1:3, 1] <- 99; Ct[4:5, 2] <- 99; Ct[6, 3] <- 99; Ct[7, c(1, 2, 4)] <- 99
ll <- lapply(1:J, function(j) which(Ct[j, ] == 99) - 1)
runCase("loading", 0:6, 1, 2, 104, P, t(Sw), pt$Bt, Ct, wl, pt$fp, ll)
# two phenotypes (Y, Y2) reflecting the phenotype latent, which weighs them
J2 <- 8
Sm <- rbind(Sw, 0); Sm[7, 4] <- 99; Sm[8, 4] <- 99
Cm <- matrix(0, J2, P); Cm[7:8, 4] <- 99
llm <- lapply(1:J2, function(j) which(Cm[j, ] == 99) - 1)
runCase("multi", 0:7, 0.5, 1.5, 105, P, t(Sm), pt$Bt, Cm, list(0:2, 3:4, integer(0), 6:7),
        pt$fp, llm)
# gene-gene layout: [I_J | S], L = J + P, the path G1 -> G4 before the paths
# to PHENOTYPE
Lg <- J + P
Wg <- t(cbind(diag(J), Sw))
ptg <- pathT(Lg, J)
ptg$Bt[4, 1] <- 99
runCase("genegene", 0:6, 1, 2, 106, P, Wg, ptg$Bt, NULL, wl, c(0 + 3 * Lg, ptg$fp), noLoad)
# interaction latent A*B between B and COV: the product of the scores of A
# and B (gesca2); the same layout without gesca2 keeps its own (zero) scores
Si <- cbind(Sw[, 1:2], 0, Sw[, 3:4])
pti <- pathT(P + 1, 0)
nmi <- c("A", "B", "A*B", "COV", "PHENOTYPE")
mapi <- list(A = c("G1", "G2", "G3"), B = c("G4", "G5"), "A*B" = character(0),
             COV = "COV", PHENOTYPE = "Y")
wli <- list(0:2, 3:4, integer(0), integer(0), integer(0))
runCase("interaction", 0:6, 1, 2, 107, P + 1, t(Si), pti$Bt, NULL, wli, pti$fp, noLoad,
        TRUE, nmi, mapi)
runCase("nointeraction", 0:6, 1, 2, 107, P + 1, t(Si), pti$Bt, NULL, wli, pti$fp, noLoad,
        FALSE, nmi, mapi)
# more latents than manifests: G1 and Y (J = 2), latents L0 {G1} free, L1
# fixed 0.5 G1, L2 {Y} free; L2 lies beyond the two loading lists and keeps
# the ridge; Y loads on L2 (loading list 1), G1 on L0 (loading list 0)
Wb <- matrix(c(99, 0, 0.5, 0, 0, 99), 3, 2, byrow = TRUE)
Bb <- matrix(0, 3, 3); Bb[3, 1:2] <- 99
Cb <- matrix(0, 2, 3); Cb[1, 1] <- 99; Cb[2, 3] <- 99
runCase("beyond", c(0, 6), 1, 2, 108, 3, Wb, Bb, Cb, list(0, integer(0), 1), c(6, 7),
        list(0, 2))
close(cases)
close(ref)
