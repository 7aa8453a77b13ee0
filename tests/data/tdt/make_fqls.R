# Reference values of the FQLS working phenotype (tests/analyses/family/test_fqls.cpp):
# a transcription of the two forms on three small families, printed as the
# test's inline table.  Rscript make_fqls.R
# Samples (data order): 0 single member (affected); 1-3 trio father
# (affected), mother (unaffected), child (affected); 4-6 sibship of three
# (affected, unaffected, missing). kin: 1 on the diagonal, 0.5 between
# parent and child and between siblings. y: status, 0 for the missing one.
h <- 0.4; K <- 0.1; Tt <- qnorm(K, lower.tail = FALSE)
st <- c(1, 1, 0, 1, 1, 0, NA); y <- c(1, 1, 0, 1, 1, 0, 0)
kin <- diag(7); kin[2, 4] <- kin[4, 2] <- kin[3, 4] <- kin[4, 3] <- 0.5
kin[5, 6] <- kin[6, 5] <- kin[5, 7] <- kin[7, 5] <- kin[6, 7] <- kin[7, 6] <- 0.5
cv <- function(a, b) h * kin[a, b, drop = FALSE] + diag(1, length(a), length(b)) * outer(a, b, `==`)
pstat <- function(o) {
  if (length(o) == 1) {
    mu <- if (st[o] == 1) dnorm(Tt) / (1 - pnorm(Tt)) else -dnorm(Tt) / pnorm(Tt)
    return(list(mu = mu, S = matrix(1 - mu^2 + Tt * mu)))
  }
  L <- t(chol(cv(o, o))); a <- solve(L) %*% rep(Tt, length(o))
  z <- ifelse(st[o] == 1, dnorm(a) / (1 - pnorm(a)), -dnorm(a) / pnorm(a))
  list(mu = L %*% z, S = L %*% diag(as.vector(1 - z^2 + z * a)) %*% t(L))
}
formI <- function(mem) {
  out <- numeric(7)
  if (length(mem) == 1) { out[mem] <- y[mem] - K; return(out) }
  for (i in mem) {
    o <- setdiff(mem, i); o <- o[!is.na(st[o])]
    Vi <- solve(cv(o, o)); c <- h * kin[i, o]; s <- pstat(o)
    u <- c %*% Vi %*% s$mu; W <- Vi - Vi %*% s$S %*% Vi
    v <- (h * kin[i, i] + 1) + c %*% W %*% c
    out[i] <- y[i] - pnorm((Tt - u) / sqrt(v), lower.tail = FALSE)
  }
  out
}
formII <- function(mem, pr) {
  out <- numeric(7); q <- setdiff(mem, pr)
  Cq <- h * kin[q, pr, drop = FALSE]; Vpi <- solve(cv(pr, pr)); Vq <- cv(q, q)
  s <- pstat(pr); M <- Cq %*% Vpi %*% s$mu
  Vpi <- Vpi - Vpi %*% s$S %*% Vpi; Vq <- Vq + Cq %*% Vpi %*% t(Cq)
  for (k in seq_along(q)) out[q[k]] <- if (is.na(st[q[k]])) 0 else
    y[q[k]] - pnorm((Tt - M[k]) / sqrt(Vq[k, k]), lower.tail = FALSE)
  for (a in pr) out[a] <- if (is.na(st[a])) 0 else y[a] - K
  out
}
I <- formI(1) + formI(2:4) + formI(5:7)
II <- formII(2:4, 4)
cat("formI:", sprintf("%.17g", I), "\n")
cat("formII:", sprintf("%.17g", II[2:4]), "\n")
