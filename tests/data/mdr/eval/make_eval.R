# Reference scores of single MDR combinations, computed independently of the
# program (cells are keyed by the pasted genotype text, not by a base-3 code).
# Run once from this folder:  Rscript make_eval.R
# It writes eval_data.txt (the dataset) and eval_expected.txt (the scores).
set.seed(20261214)
n <- 40; V <- 4
G <- matrix(sample(0:2, n * V, replace = TRUE), n, V)
G[sample(n * V, 8)] <- -9                       # missing genotypes
phe <- rbinom(n, 1, 0.45)
phe[c(7, 23)] <- -9                             # excluded positions
gm <- round(rnorm(n), 3)                        # GMDR scores

# Test lists: the middle third of the cases and of the controls (0-based
# positions, ascending), as a cross-validation fold takes them.
fold <- function(pos) { k <- length(pos); pos[(floor(k / 3 + 0.5) + 1):floor(2 * k / 3 + 0.5)] }
t1 <- fold(which(phe == 1) - 1)
t2 <- fold(which(phe == 0) - 1)

score <- function(comb, type, test) {
  ok <- phe != -9 & apply(G[, comb, drop = FALSE] != -9, 1, all)
  key <- apply(G[, comb, drop = FALSE], 1, paste, collapse = "/")
  istest <- (0:(n - 1)) %in% c(t1, t2) & test
  tr <- ok & !istest
  cells <- unique(key[ok])
  if (type == 8) {
    A <- sapply(cells, function(k) sum(tr & key == k & phe == 1))
    B <- sapply(cells, function(k) sum(tr & key == k & phe == 0))
    x <- ifelse(A == 0, 0.1, ifelse(B == 0, A / 0.1, A / B))
    L <- log10(x / (sum(A) / sum(B)))
    low <- ifelse(L <= -0.5, 1, ifelse(L >= 0.5, 0, 1 / (1 + ((L + 0.5) / (L - 0.5))^2)))
    high <- ifelse(L >= 0.5, 1, ifelse(L <= -0.5, 0, 1 / (1 + ((L - 0.5) / (L + 0.5))^2)))
    s1 <- sum(A * high); s2 <- sum(B * high); s3 <- sum(B * low); s4 <- sum(A * low)
    return((s1 + s3) / (s1 + s2 + s3 + s4))
  }
  if (type == 2) {
    # Labels from the score sums of every counted sample of the cell.
    high <- sapply(cells, function(k) sum(gm[ok & key == k]) > 0)
  } else {
    high <- sapply(cells, function(k) sum(tr & key == k & phe == 1) > sum(tr & key == k & phe == 0))
  }
  ev <- if (test) ok & istest else tr
  h <- high[match(key, cells)]
  correct <- sum(ev & ((h & phe == 1) | (!h & phe == 0)), na.rm = TRUE)
  correct / sum(ev)
}

con <- file("eval_data.txt", "w")
cat(n, V, "\n", file = con)
cat("test1", t1, "\n", file = con)
cat("test2", t2, "\n", file = con)
for (i in 1:n) cat(phe[i], gm[i], G[i, ], "\n", file = con)
close(con)

con <- file("eval_expected.txt", "w")
cat("# type test order variants... score\n", file = con)
for (k in 1:3) {
  cb <- combn(V, k)
  for (j in 1:ncol(cb)) for (type in c(1, 2, 8)) for (test in c(FALSE, TRUE)) {
    cat(type, as.integer(test), k, cb[, j] - 1, sprintf("%.17g", score(cb[, j], type, test)), "\n", file = con)
  }
}
close(con)
