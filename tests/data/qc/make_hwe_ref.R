# Exact Hardy-Weinberg p-values of the founders' genotype counts printed by
# plink1.9 --hardy (ref_hardy.hwe prints only four digits), by enumerating
# every heterozygote count with the same allele counts:
#   P(h) = n! / (homr! h! homc!) 2^h nr! nc! / (2n)!
# and summing the probabilities not above the observed one (relative
# tolerance 1e-9 for ties). Run in this folder: Rscript make_hwe_ref.R
hwe <- read.table("ref_hardy.hwe", header = TRUE, stringsAsFactors = FALSE,
                  check.names = FALSE)
exact <- function(x) {
  n <- sum(x); if (n == 0) return(1)
  homr <- min(x[1], x[3]); het <- x[2]; rare <- 2 * homr + het; common <- 2 * n - rare
  hs <- seq(rare %% 2, rare, by = 2)
  lp <- sapply(hs, function(h) {
    r <- (rare - h) / 2; c <- (common - h) / 2
    lfactorial(n) - lfactorial(r) - lfactorial(h) - lfactorial(c) + h * log(2) +
      lfactorial(rare) + lfactorial(common) - lfactorial(2 * n)
  })
  p <- exp(lp); p <- p / sum(p)
  obs <- p[hs == het]
  min(1, sum(p[p <= obs * (1 + 1e-9)]))
}
out <- file("ref_hwe_p.txt", "w")
writeLines("# variant, founders' GENO from ref_hardy.hwe, exact HWE p-value (make_hwe_ref.R)", out)
for (i in seq_len(nrow(hwe))) {
  x <- as.numeric(strsplit(hwe$GENO[i], "/")[[1]])
  writeLines(sprintf("%s\t%s\t%.15g", hwe$SNP[i], hwe$GENO[i], exact(x)), out)
}
close(out)
