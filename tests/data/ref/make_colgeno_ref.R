# Reference values of the collapsed-genotype tests, computed once with R (the
# tests never run R):
#   Rscript make_colgeno_ref.R    (from this folder)
# Inputs: ../vestral/colgeno.fam / colgeno.bim / colgeno.geno (PED-style
# allele pairs, "0 0" missing) and colgeno.genes (lines "gene variant...").
# Outputs: ../vestral/colgeno_ref.txt (gene names, then one line per
# analysed sample: IID and its scores with 17 significant digits) and
# ../vestral/colgeno_expected.geno (the expected "collapsed.geno" text).
# Rules written out here on their own:
#  - coding: g = copies of the allele that is the minor one among founders
#    (samples without parents); alleles named in order of appearance, the
#    second one counted unless its founder frequency is above 0.5;
#  - maf = founder frequency of the counted allele (the frequency the
#    dataset's weights read once its frequencies are computed), all = its
#    all-sample frequency, both over typed genotypes;
#  - weights w = dbeta(maf, 1, 25);
#  - a gene keeps its variants with all > 0 (none kept: no gene);
#  - analysed samples: phenotype not -9;
#  - scores = G0 %*% w over the kept variants, G0 the analysed samples'
#    codes with missing genotypes as 0; a gene whose scores are all equal is
#    left out;
#  - file: FID IID PAT MAT SEX PHENOTYPE and the genes in name order (C
#    locale); sex 1 or 2, else -9; values printed with "%g".
options(digits = 17)
d <- "../vestral"
fam <- read.table(file.path(d, "colgeno.fam"), colClasses = "character")
bim <- read.table(file.path(d, "colgeno.bim"), colClasses = "character")
geno <- as.matrix(read.table(file.path(d, "colgeno.geno"), colClasses = "character"))
gene_lines <- strsplit(readLines(file.path(d, "colgeno.genes")), "[ \t]+")

n <- nrow(fam); V <- nrow(bim)
founder <- fam[, 3] == "0" & fam[, 4] == "0"
G <- matrix(NA_real_, n, V); maf <- numeric(V); all <- numeric(V)
for (j in 1:V) {
  a1 <- geno[, 2 * j - 1]; a2 <- geno[, 2 * j]
  miss <- a1 == "0" | a2 == "0"
  al <- unique(c(rbind(a1[!miss], a2[!miss])))
  g <- if (length(al) < 2) rep(0, n) else (a1 == al[2]) + (a2 == al[2])
  g[miss] <- NA
  pf <- sum(g[founder], na.rm = TRUE) / (2 * sum(!miss & founder))
  if (pf == 0.5) stop("founder frequency of 0.5: orientation not fixed")
  if (pf > 0.5) { g <- 2 - g; pf <- 1 - pf }
  G[, j] <- g
  maf[j] <- pf
  all[j] <- sum(g, na.rm = TRUE) / (2 * sum(!is.na(g)))
}
colnames(G) <- bim[, 2]
w <- dbeta(maf, 1, 25)
names(w) <- bim[, 2]
G0 <- G; G0[is.na(G0)] <- 0
analysed <- fam[, 6] != "-9"

scores <- list()
for (l in gene_lines) {
  vars <- l[-1]
  kept <- vars[all[match(vars, bim[, 2])] > 0]
  if (length(kept) == 0) next
  s <- as.vector(G0[analysed, kept, drop = FALSE] %*% w[kept])
  if (length(unique(s)) < 2) next
  scores[[l[1]]] <- s
}
scores <- scores[order(names(scores), method = "radix")]

ref <- c(paste(names(scores), collapse = " "))
ids <- fam[analysed, 2]
for (k in seq_along(ids))
  ref <- c(ref, paste(ids[k], paste(sprintf("%.17g", sapply(scores, `[`, k)), collapse = " ")))
writeLines(ref, file.path(d, "colgeno_ref.txt"))

sex <- ifelse(fam[, 5] %in% c("1", "2"), fam[, 5], "-9")
out <- paste(c("FID", "IID", "PAT", "MAT", "SEX", "PHENOTYPE", names(scores)), collapse = "\t")
rows <- which(analysed)
for (k in seq_along(rows)) {
  i <- rows[k]
  out <- c(out, paste(c(fam[i, 1], fam[i, 2], fam[i, 3], fam[i, 4], sex[i],
    sprintf("%g", as.numeric(fam[i, 6])), sprintf("%g", sapply(scores, `[`, k))),
    collapse = "\t"))
}
writeLines(out, file.path(d, "colgeno_expected.geno"))
