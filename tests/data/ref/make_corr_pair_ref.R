# Reference values of the pairwise relationship estimators, computed once
# with R (the tests never run R):
#   Rscript make_corr_pair_ref.R    (from this folder)
# Output: ../corr/pair_cases.txt, one block per case:
#   case NAME M
#   gx ... / gy ...   genotype rows (0, 1, 2, -9 missing)
#   in ...            inclusion flags (1 counts, 0 does not)
#   sx ... / sy ...   float rows (multiples of 1/8, -9 missing)
#   ref KERNEL VALUE COUNT    (NA when the value is undefined)
# Rules computed here:
#   genotype kernels count a variant when in = 1 and both genotypes present;
#   ibs = (#one apart / 2 + #equal) / n; ham = #differing / n;
#   pear = cor(x, y); tau = cor(x, y, method = "kendall") with count
#   n (n - 1) / 2; the float kernels count in = 1 and neither value -9:
#   fmean2 = mean(sx * sy) over the genotype selection;
#   fmean = mean(x * y); fmed = lower median of x * y (sorted, element
#   floor((k - 1) / 2) from 0); fpear and ftau as above on the float rows.
set.seed(20261214)
out <- "../corr/pair_cases.txt"
lines <- character(0)
fmt <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))
addcase <- function(name, gx, gy, inc, sx, sy) {
  M <- length(gx)
  lines <<- c(lines, sprintf("case %s %d", name, M),
    paste("gx", paste(gx, collapse = " ")), paste("gy", paste(gy, collapse = " ")),
    paste("in", paste(inc, collapse = " ")),
    paste("sx", paste(sprintf("%.17g", sx), collapse = " ")),
    paste("sy", paste(sprintf("%.17g", sy), collapse = " ")))
  k <- inc == 1 & gx != -9 & gy != -9
  x <- gx[k]; y <- gy[k]; n <- sum(k)
  ibs <- if (n) (sum(abs(x - y) == 1) / 2 + sum(x == y)) / n else 0
  ham <- if (n) sum(x != y) / n else 0
  pear <- if (n) suppressWarnings(cor(x, y)) else 0
  tau <- if (n > 1) suppressWarnings(cor(x, y, method = "kendall")) else NA
  ref <- function(nm, v, cnt) lines <<- c(lines, sprintf("ref %s %s %.0f", nm, fmt(v), cnt))
  ref("ibs", ibs, n); ref("ham", ham, n); ref("pear", pear, n)
  ref("tau", tau, if (n) n * (n - 1) / 2 else 0)
  # Mean of products of the float rows over the genotype selection k.
  ref("fmean2", if (n) mean(sx[k] * sy[k]) else 0, n)
  f <- inc == 1 & sx != -9 & sy != -9
  a <- sx[f]; b <- sy[f]; m <- sum(f)
  p <- a * b
  ref("fmean", if (m) mean(p) else 0, m)
  ref("fmed", if (m) sort(p)[floor((m - 1) / 2) + 1] else 0, m)
  ref("fpear", if (m) suppressWarnings(cor(a, b)) else 0, m)
  ref("ftau", if (m > 1) suppressWarnings(cor(a, b, method = "kendall")) else NA,
    if (m) m * (m - 1) / 2 else 0)
}
mk <- function(M, pmiss, pout) {
  gx <- sample(0:2, M, TRUE); gy <- ifelse(runif(M) < 0.6, gx, sample(0:2, M, TRUE))
  gx[runif(M) < pmiss] <- -9; gy[runif(M) < pmiss] <- -9
  inc <- as.integer(runif(M) >= pout)
  sx <- round(rnorm(M) * 8) / 8; sy <- round((sx + rnorm(M)) * 8) / 8
  sx[runif(M) < pmiss] <- -9; sy[runif(M) < pmiss] <- -9
  list(gx = gx, gy = gy, inc = inc, sx = sx, sy = sy)
}
for (spec in list(list("mixed37", 37, 0.1, 0.15), list("block16", 16, 0.1, 0.1),
                  list("tail3", 3, 0, 0), list("complete45", 45, 0, 0),
                  list("allout20", 20, 0, 1), list("long5000", 5000, 0.02, 0.05))) {
  d <- mk(spec[[2]], spec[[3]], spec[[4]])
  addcase(spec[[1]], d$gx, d$gy, d$inc, d$sx, d$sy)
}
# Identical rows: IBS 1, Pearson 1, tau 1.
g <- c(0, 1, 2, 2, 1, 0, 1, 2, 0, 1, 1, 2, 0, 0, 2, 1, 2, 0, 1)
s <- c(-1.5, 0.25, 2, 0.5, -0.75, 1, 0.125, -2, 3, 0.25, 1.5, -1, 0.5, 2.5, -0.25, 0, 1.25, -0.5, 0.75)
addcase("identical19", g, g, rep(1, 19), s, s)
# A constant row: every Pearson and tau denominator is zero.
addcase("constant18", rep(1, 18), c(rep(0:2, 6)), rep(1, 18), rep(0.5, 18), seq(-2, 2.25, by = 0.25))
writeLines(lines, out)
