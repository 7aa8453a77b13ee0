# GLS effect estimate of the two significant variants of the simulated set in
# sig_fixture.txt (tests/input/test_simfam.cpp, SimFamGeno.SignificantVariants):
# ten-member pedigree x 3, --sigmaf 0.3, --heri 0.5, --beta 6.5.
# Run: Rscript sig_ref.R
d <- read.table("sig_fixture.txt", comment.char = "#", stringsAsFactors = FALSE)
n <- nrow(d)
idx <- setNames(seq_len(n), d$V2)
phi <- matrix(0, n, n)
for (i in seq_len(n)) {
  f <- idx[d$V3[i]]; m <- idx[d$V4[i]]
  founder <- d$V3[i] == "0"
  phi[i, i] <- if (founder) 0.5 else 0.5 * (1 + phi[f, m])
  if (i > 1) for (j in 1:(i - 1)) {
    phi[i, j] <- phi[j, i] <- if (founder) 0 else 0.5 * (phi[f, j] + phi[m, j])
  }
}
K <- 2 * phi
p <- 0.3; h <- 0.5; beta <- 6.5
q2 <- 2 * beta^2 * p * (1 - p)
V <- (h - q2) * K + (1 - h) * diag(n)
y <- d$V6
for (x in list(d$V7, d$V8)) {
  t <- solve(V, x)
  cat(sprintf("%.17g\n", sum(t * y) / sum(t * x)))
}
