# Reference values of the founder-frequency, standardisation and weight
# tests, computed once with R (the tests never run R):
#   Rscript make_ref.R    (from this folder)
# Inputs: ppp.fam / ppp.bim / ppp.geno (PED-style allele pairs, "0 0"
# missing) and ../plink/dummy.{bed,bim,fam}.
# Rules written out here on their own:
#  - coding: g = copies of the allele that is the minor one among founders
#    (founder frequency with a male counted once on X and Y, his
#    heterozygous call there not counted; no flip at exactly 0.5);
#  - PPP p = (A + 0.5) / (B + 1): autosomes (and XY) every founder, two
#    alleles each; X females two alleles, males one (0/2 -> 0/1, het skipped),
#    unknown sex not counted; Y males only, one allele; t = 1 on X/Y, else 2;
#  - scale sqrt(t p (1 - p)); Z = (g - 2p) / scale for variants with p in
#    (0.05, 1] on autosomes 1-22, 0 for missing and for the other variants;
#  - weights dbeta(founder frequency, 1, 25) (and shapes 2, 3).
options(digits = 17)
hap_x <- function(chr) chr %in% c("X", "x", "chrX", "23")
hap_y <- function(chr) chr %in% c("Y", "y", "chrY", "24")
is_auto <- function(chr) { n <- suppressWarnings(as.integer(sub("^chr", "", chr))); !is.na(n) & n >= 1 & n <= 22 }

# Founder frequency of the counted allele (io rule) for one variant
fnd_freq <- function(g, male, founder, hap) {
  s <- 0; a <- 0
  for (i in which(founder & !is.na(g))) {
    if (hap && male[i]) { if (g[i] == 1) next; s <- s + g[i] / 2; a <- a + 1 }
    else { s <- s + g[i]; a <- a + 2 }
  }
  if (a == 0) 0 else s / a
}

fmt <- function(x) sprintf("%.17g", x)

# ---- the text fixture ----
fam <- read.table("ppp.fam", colClasses = "character")
bim <- read.table("ppp.bim", colClasses = "character")
geno <- as.matrix(read.table("ppp.geno", colClasses = "character"))
n <- nrow(fam); m <- nrow(bim)
G <- matrix(NA_real_, n, m)
for (j in 1:m) {
  a1 <- geno[, 2 * j - 1]; a2 <- geno[, 2 * j]
  G[, j] <- ifelse(a1 == "0", NA, (a1 == "C") + (a2 == "C"))
}
sex <- as.integer(fam[, 5]); male <- sex == 1; female <- sex == 2
founder <- fam[, 3] == "0" & fam[, 4] == "0"
ppp <- scale <- maf <- numeric(m)
for (j in 1:m) {
  chr <- bim[j, 1]; hx <- hap_x(chr); hy <- hap_y(chr)
  f <- fnd_freq(G[, j], male, founder, hx || hy)
  if (f > 0.5) { G[, j] <- 2 - G[, j]; f <- 1 - f }
  maf[j] <- f
  g <- G[, j]; ok <- founder & !is.na(g)
  if (hx) {
    gm <- g[ok & male]; gm <- gm[gm != 1] / 2
    A <- sum(gm) + sum(g[ok & female]); B <- 2 * sum(ok & female) + length(gm); t <- 1
  } else if (hy) {
    gm <- g[ok & male]; gm <- gm[gm != 1] / 2
    A <- sum(gm); B <- length(gm); t <- 1
  } else {
    A <- sum(g[ok]); B <- 2 * sum(ok); t <- 2
  }
  ppp[j] <- (A + 0.5) / (B + 1)
  scale[j] <- sqrt(t * ppp[j] * (1 - ppp[j]))
}
use <- ppp > 0.05 & ppp <= 1 & is_auto(bim[, 1])
out <- c("# variant ppp scale used weight_1_25 weight_2_3")
for (j in 1:m)
  out <- c(out, paste(bim[j, 2], fmt(ppp[j]), fmt(scale[j]), as.integer(use[j]),
    fmt(dbeta(maf[j], 1, 25)), fmt(dbeta(maf[j], 2, 3))))
writeLines(out, "ref_ppp.txt")
Z <- matrix(0, n, m)
for (j in which(use)) Z[, j] <- ifelse(is.na(G[, j]), 0, (G[, j] - 2 * ppp[j]) / scale[j])
writeLines(apply(Z, 1, function(r) paste(fmt(r), collapse = " ")), "ref_z.txt")

# ---- the PLINK fixture: decode the variant-major BED ----
bim <- read.table("../plink/dummy.bim", colClasses = "character")
fam <- read.table("../plink/dummy.fam", colClasses = "character")
n <- nrow(fam); m <- nrow(bim)
raw <- readBin("../plink/dummy.bed", "raw", file.info("../plink/dummy.bed")$size)
per <- ceiling(n / 4)
male <- fam[, 5] == "1"; founder <- fam[, 3] == "0" & fam[, 4] == "0"
w <- character(m)
for (j in 1:m) {
  g <- numeric(n)
  for (i in 1:n) {
    b <- as.integer(raw[3 + (j - 1) * per + (i - 1) %/% 4 + 1])
    code <- bitwAnd(bitwShiftR(b, 2 * ((i - 1) %% 4)), 3)
    # 00 hom A1, 10 het, 11 hom A2, 01 missing; count A1 copies
    g[i] <- c(2, NA, 1, 0)[code + 1]
  }
  f <- fnd_freq(g, male, founder, hap_x(bim[j, 1]) || hap_y(bim[j, 1]))
  if (f > 0.5) f <- 1 - f
  w[j] <- paste(bim[j, 2], fmt(dbeta(f, 1, 25)))
}
writeLines(c("# variant weight_1_25", w), "ref_dummy_weight.txt")
