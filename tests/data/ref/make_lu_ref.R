# Reference traces of triple products for the LU helpers' tests, made once
# from the repository root with
#
#     Rscript tests/data/ref/make_lu_ref.R
#
# Each case is A (rA x cA), B (cA x cB) and E (cB x cE) filled with
# v(s, i, j) = ((7 i + 3 j + 5 s) mod 13 - 6) / 7 (0-based i, j; s = 1, 2, 3
# for A, B, E), which every IEEE double arithmetic rounds alike, and the
# printed value is sum(diag(A %*% B %*% E)[1:k]) with k = min(rA, cE). The
# lines are pasted into tests/utils/linalg/test_lu.cpp; the tests never need R.
v <- function(s, r, c) outer(0:(r - 1), 0:(c - 1), function(i, j) ((7 * i + 3 * j + 5 * s) %% 13 - 6) / 7)
cases <- list(c(1, 1, 1, 1), c(3, 2, 4, 5), c(4, 3, 5, 2), c(5, 4, 7, 6),
              c(2, 3, 6, 3), c(6, 6, 6, 6), c(3, 2, 1, 4), c(7, 5, 3, 7))
for (d in cases) {
  A <- v(1, d[1], d[2]); B <- v(2, d[2], d[3]); E <- v(3, d[3], d[4])
  k <- min(d[1], d[4])
  cat(sprintf("\t\t{ %d, %d, %d, %d, %.17g },\n", d[1], d[2], d[3], d[4], sum(diag(A %*% B %*% E)[1:k])))
}
