# Reference values of the relatedness imputation tests (tests/analyses/relatedness/test_impute.cpp).
# Run: Rscript impute_ref.R
# Seven samples in two families: F1, M1 and their children C1, C2; F2, M2 and
# their child C3. Kb holds twice the kinship coefficients (family blocks);
# Ke adds 0.05 to every off-diagonal pair (a relationship matrix with
# cross-family entries).
Kb <- diag(7)
for (p in list(c(1,3), c(1,4), c(2,3), c(2,4), c(3,4), c(5,7), c(6,7))) {
  Kb[p[1], p[2]] <- 0.5; Kb[p[2], p[1]] <- 0.5
}
Ke <- Kb + 0.05 - diag(0.05, 7)
G <- rbind(c(2, NA, NA, 1, 0, 1, NA),
           c(NA, 0, 1, NA, NA, 2, 1),
           c(1, 1, 2, NA, 0, NA, NA))
p <- c(0.3, 0.1, 0.45)
imp <- function(K, y, p) {
  m <- which(is.na(y)); o <- which(!is.na(y))
  y[m] <- K[m, o] %*% solve(K[o, o], y[o] - 2 * p) + 2 * p
  y
}
for (K in list(Kb, Ke)) {
  for (v in 1:3) cat(paste(sprintf("%.17g", imp(K, G[v, ], p[v])), collapse = ", "), ",\n", sep = "")
}
