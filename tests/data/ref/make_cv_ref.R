# Generator of the fixture of the penalty-search tests
# (tests/analyses/pathway/test_vestral_cv.cpp). Run once from the repository root with
#
#     Rscript tests/data/ref/make_cv_ref.R tests/data/vestral
#
# It writes
#   cv_X.txt  the gene matrix as the search receives it, before any
#             standardisation: 7 membership rows (pathways P1 = G1 G2 G3,
#             P2 = G3 G4, P3 = G5 G6; G3 is in two of them) x 40 samples of
#             collapsed rare-variant scores, exactly 0 for a sample without
#             a minor allele in the gene;
#   cv_y.txt  two phenotype rows: Gaussian, then binomial (0/1).
# Values are printed with %.17g so that the doubles are exact. The tests
# never need R.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "."

set.seed(20261215)
N <- 40
geneScore <- function(mafs) {
  s <- numeric(N)
  for (m in mafs) s <- s + rbinom(N, 2, m) * dbeta(m, 1, 25)
  s
}
std <- function(x) (x - mean(x)) / sqrt(sum((x - mean(x))^2) / length(x))
genes <- list(G1 = c(0.15, 0.2), G2 = c(0.1, 0.12, 0.18), G3 = c(0.2, 0.15),
              G4 = c(0.12, 0.2), G5 = c(0.3), G6 = c(0.1, 0.18, 0.12))
S <- t(sapply(genes, function(m) geneScore(m)))
stopifnot(all(rowSums(S != 0) >= 8))
Z <- t(apply(S, 1, std))
memb <- c("G1", "G2", "G3", "G3", "G4", "G5", "G6")
X <- S[memb, ]

yg <- 0.3 + 0.9 * (0.6 * Z["G1", ] + 0.8 * Z["G2", ] + 0.2 * Z["G3", ]) -
  0.6 * (0.5 * Z["G3", ] + 0.7 * Z["G4", ]) + 0.2 * Z["G5", ] + rnorm(N, sd = 0.8)
yg <- round(yg, 6)
yb <- rbinom(N, 1, plogis(-0.2 + 1.2 * (0.7 * Z["G1", ] + 0.5 * Z["G2", ])))
Y <- rbind(yg, yb)

f17 <- function(v) sprintf("%.17g", v)
write.table(matrix(f17(X), nrow(X)), file.path(out, "cv_X.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")
write.table(matrix(f17(Y), nrow(Y)), file.path(out, "cv_y.txt"), quote = FALSE,
            row.names = FALSE, col.names = FALSE, sep = "\t")
