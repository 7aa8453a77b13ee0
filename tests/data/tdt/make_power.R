# Reference values of the power building blocks (tests/analyses/family/test_power.cpp),
# printed as the inline tables of the test:  Rscript make_power.R
f <- function(Tn, M, p, a, b, c, d) {
  I <- function(n) diag(n); J <- function(n) matrix(1, n, n)
  W <- kronecker(I(M), (a - b) * I(Tn) + b * J(Tn)) + kronecker(J(M) - I(M), (c - d) * I(Tn) + d * J(Tn))
  as.vector(W %*% p)
}
show <- function(Tn, M, p, a, b, c, d) cat(sprintf("{ %d, %d, { %s }, %g, %g, %g, %g, { %s } },\n", Tn, M,
  paste(p, collapse = ", "), a, b, c, d, paste(sprintf("%.17g", f(Tn, M, p, a, b, c, d)), collapse = ", ")))
show(3, 4, c(0.5, -1.25, 2, 3.5, 0.125, -0.75, 1, 2, -3, 0.25, 4, -0.5), 2.5, 0.3, -0.7, 0.11)
show(4, 1, c(1, 2, 3, 4), 2, 0.5, 9, 9)
show(1, 4, c(1, 2, 3, 4), 2, 9, 0.5, 9)
A <- matrix(c(1.5, -2, 0.25, 3, 0.5, 1, -1, 2, 4, 0.75, -0.5, 2.5), 4, 3, byrow = TRUE)
print(crossprod(A), digits = 17)
