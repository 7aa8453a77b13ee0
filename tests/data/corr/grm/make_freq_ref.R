# Relatedness-weighted allele frequencies of grm.ped (the "estimated.maf"
# table of --freq blue) from the plink1.9 relationship matrix of
# make_grm_ref.sh, run once:
#   Rscript make_freq_ref.R > grm.estimated.maf.ref
# Per variant: x = copies of the minor allele among founders (the second
# allele of the table; at 0.5 the BED's first allele), a missing genotype counted as c p with p the founder
# frequency (c = 2; on X 1 for a male, 2 for a female); with A the inverse
# of the relationship matrix, w its row sums and S the sum of its elements,
# pHat = (w . x) / S / 2. Columns: SNP, pHat, pObs.
ped <- read.table("grm.ped", colClasses = "character")
map <- read.table("grm.map", colClasses = "character")
# The first allele of the BED's variant file (plink1.9 --file grm
# --make-bed) is the one counted, then turned to the minor one
bim <- read.table("grm.bim", colClasses = "character")
rel <- as.matrix(read.table("grm.plink.rel"))
A <- solve(rel)
w <- rowSums(A)
S <- sum(A)
sex <- as.integer(ped[, 5])
n <- nrow(ped)
for (j in seq_len(nrow(map))) {
  a1 <- ped[, 5 + 2 * j]
  a2 <- ped[, 6 + 2 * j]
  miss <- a1 == "0"
  x <- (a1 == bim[j, 5]) + (a2 == bim[j, 5])
  onX <- map[j, 1] == "X"
  # founders' frequency of C; males carry one copy on X
  nal <- ifelse(onX & sex == 1, 1, 2)
  cnt <- ifelse(onX & sex == 1, x / 2, x)
  p <- sum(cnt[!miss]) / sum(nal[!miss])
  if (p > 0.5) {          # the minor allele is A
    x <- 2 - x
    p <- 1 - p
  }
  if (sum(!miss) == 0) p <- 0
  cmiss <- if (onX) ifelse(sex == 1, 1, ifelse(sex == 2, 2, 0)) else rep(2, n)
  x[miss] <- cmiss[miss] * p
  phat <- sum(w * x) / S / 2
  cat(sprintf("%s\t%.10g\t%.10g\n", map[j, 2], phat, p))
}
