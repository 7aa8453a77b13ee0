# Reference values for the rank, rank-test, root-finding, minimisation and
# integration tests (tests/utils/stats/test_util_rank.cpp, test_util_root.cpp,
# test_integrate.cpp). Made once with
#   Rscript tests/data/ref/make_ref_stat_util.R
# (R 4.2.2); the output is pasted into the tests as inline tables.
options(digits = 17)
fmt <- function(v) paste(sprintf("%.17g", v), collapse = ", ")

cat("## rank(v, ties.method) and rank(abs(v), ties.method)\n")
set.seed(11)
ranks <- list(c(-3, 1, 3, 2),
              c(2.5, -1, 2.5, 0, -1, 7, 2.5, 0.5, -7, 0),
              c(5, 5, 5),
              round(rnorm(25), 1))
for (v in ranks) {
  cat("v      {", fmt(v), "}\n")
  for (m in c("min", "average", "max")) {
    cat(m, "    {", fmt(rank(v, ties.method = m)), "}\n")
    cat(m, "abs {", fmt(rank(abs(v), ties.method = m)), "}\n")
  }
}

cat("## wilcox.test(x, y, exact = FALSE, correct = TRUE)$p.value\n")
set.seed(3)
pairs <- list(list(1:3, 4:6),
              list(c(1.1, 2.2, 2.2, 3.5, 7, 0.4), c(2.2, 5, 6, 3.5, 3.5, 9, 10)),
              list(round(rnorm(30), 1), round(rnorm(25, 0.5), 1)),
              list(c(1, 4), c(2, 3)),
              list(c(10, 20, 30, 40), c(1, 2, 3)))
for (p in pairs) {
  cat("x {", fmt(p[[1]]), "}\ny {", fmt(p[[2]]), "}\np", sprintf("%.17g",
      wilcox.test(p[[1]], p[[2]], exact = FALSE, correct = TRUE)$p.value), "\n")
}
# More than 65536 groups of ties
x <- c(1:70000, 1:70000); y <- c((1:70000) + 0.25, 1:1000)
cat("bigties p", sprintf("%.17g", wilcox.test(x, y, exact = FALSE, correct = TRUE)$p.value), "\n")

cat("## ks.test(a, b, exact = FALSE): statistic, p.value (a, b sorted)\n")
set.seed(5)
kpairs <- list(list(sort(rnorm(20)), sort(rnorm(15, 0.8))),
               list(c(1, 2, 2, 3, 3, 3, 4, 5), c(2, 3, 3, 4, 6, 6, 7)),
               list(sort((1:200 * 0.6180339887) %% 1), sort(((1:150 * 0.4142135623) %% 1)^1.3)))
for (p in kpairs) {
  r <- suppressWarnings(ks.test(p[[1]], p[[2]], exact = FALSE))
  cat("a {", fmt(p[[1]]), "}\nb {", fmt(p[[2]]), "}\nD", sprintf("%.17g", r$statistic),
      "p", sprintf("%.17g", r$p.value), "\n")
}

cat("## uniroot(f, c(lo, hi), tol): root, iter, estim.prec\n")
u <- function(f, lo, hi, tol) {
  r <- uniroot(f, c(lo, hi), tol = tol)
  cat(sprintf("%.17g", c(r$root, r$iter, r$estim.prec)), "\n")
}
u(function(x) x * x - 2, 0, 2, 1e-8)
u(function(x) cos(x) - x, 0, 1, 1e-10)
u(function(x) exp(x) - 10, -5, 5, .Machine$double.eps^0.25)
u(function(x) x * x * x, -1, 2, 1e-12)

cat("## optimize(f, c(lo, hi), tol)$minimum\n")
o <- function(f, lo, hi, tol) cat(sprintf("%.17g", optimize(f, c(lo, hi), tol = tol)$minimum), "\n")
o(function(x) (x - 1)^2, 0, 3, 1e-8)
o(function(x) sin(x), 0, 2 * pi, .Machine$double.eps^0.25)
o(function(x) x * log(x), 0.01, 1, 1e-10)
o(function(x) abs(x - 0.3), 0, 1, 1e-9)

cat("## integrate(f, lo, hi, ...): value, abs.error, subdivisions, message\n")
dn <- function(x) exp(-x * x / 2) / sqrt(2 * pi)
g <- function(f, lo, hi, ...) {
  r <- integrate(f, lo, hi, stop.on.error = FALSE, ...)
  cat(sprintf("%.17g", c(r$value, r$abs.error, r$subdivisions)), r$message, "\n")
}
g(function(x) exp(-x), 0, Inf)
g(dn, -Inf, Inf)
g(dn, -Inf, 0)
g(function(x) 1 / sqrt(x), 0, 1)
g(function(x) log(x), 0, 1)
g(function(x) 1 / ((x + 1) * sqrt(x)), 0, Inf)
g(function(x) sin(x), 0, pi)
g(function(x) x^-0.9, 0, 1)
g(function(x) exp(-x * x / 2), 1.5, Inf)
g(function(x) sin(1 / x), 0.001, 1, subdivisions = 5)
g(function(x) 1 / x, 0, 1)
g(function(x) exp(x), 0, 1, subdivisions = 1)
g(function(x) cos(50 * x) * exp(-x), 0, 10, rel.tol = 1e-10)
g(function(x) 1 / (1 + x * x), -Inf, 1)
