# Family fixture of the TDT/SDT tests and its reference values, made once:
#   cd tests/data/tdt && Rscript make_tdt.R
# Writes fam.ped/fam.map (phenotype 1 in column 6, PLINK coding 2/1/-9),
# fam.pheno (FID IID and three phenotypes, the same coding) and
# ref_fam.txt: per variant and phenotype t1 t2 (transmissions of the first
# and of the second allele), the TDT statistic and p-value, the SDT counts b
# and c, statistic and p-value (NaN where undefined).
# Families: trios, families with genotyped parents and 2-4 children, and
# sibships whose parents have no genotypes. Children inherit by Mendel's
# rule, so there are no Mendelian errors; missing calls are set afterwards.
set.seed(20261214)
M <- 12
freq <- c(0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.3, 0.2, 0)  # last: monomorphic
chr <- rep(1:2, each = 6)
pos <- 1000 * (1:M)
rows <- list()
add <- function(fid, iid, pat, mat, sex, g, typed) {
  rows[[length(rows) + 1]] <<- list(fid = fid, iid = iid, pat = pat, mat = mat, sex = sex,
                                    g = g, typed = typed)
}
founder <- function() rbinom(M, 2, freq)
transmit <- function(g) rbinom(M, 1, g / 2)   # one allele of each variant
fam <- function(fid, nkid, typed) {
  gp <- founder(); gm <- founder()
  p <- paste0(fid, "p"); m <- paste0(fid, "m")
  add(fid, p, "0", "0", 1, gp, typed); add(fid, m, "0", "0", 2, gm, typed)
  for (k in seq_len(nkid))
    add(fid, paste0(fid, "c", k), p, m, sample(1:2, 1), transmit(gp) + transmit(gm), TRUE)
}
for (f in 1:40) fam(sprintf("T%02d", f), 1, TRUE)
for (f in 1:12) fam(sprintf("N%02d", f), sample(2:4, 1), TRUE)
for (f in 1:15) fam(sprintf("S%02d", f), sample(3:5, 1), FALSE)
N <- length(rows)
G <- t(sapply(rows, function(r) if (r$typed) r$g else rep(NA, M)))
G[matrix(runif(N * M) < 0.03, N, M)] <- NA
isKid <- sapply(rows, function(r) r$pat != "0")
# three phenotypes: 1 affected, 0 unaffected, NA missing (10 %)
Y <- matrix(rbinom(N * 3, 1, 0.5), N, 3)
Y[matrix(runif(N * 3) < 0.1, N, 3)] <- NA

code <- function(y) ifelse(is.na(y), -9, y + 1)
al <- function(g) ifelse(is.na(g), "0 0", c("A A", "A G", "G G")[g + 1])
ped <- sapply(seq_len(N), function(i) {
  r <- rows[[i]]
  paste(r$fid, r$iid, r$pat, r$mat, r$sex, code(Y[i, 1]), paste(al(G[i, ]), collapse = " "))
})
writeLines(ped, "fam.ped")
writeLines(sprintf("%d\tv%02d\t0\t%d", chr, 1:M, pos), "fam.map")
writeLines(c("FID IID P1 P2 P3", sapply(seq_len(N), function(i)
  paste(rows[[i]]$fid, rows[[i]]$iid, paste(code(Y[i, ]), collapse = " ")))), "fam.pheno")

fids <- unique(sapply(rows, `[[`, "fid"))
out <- c()
for (j in 1:M) for (l in 1:3) {
  t1 <- 0; t2 <- 0; b <- 0; cc <- 0
  for (f in fids) {
    idx <- which(sapply(rows, `[[`, "fid") == f)
    par <- idx[!isKid[idx]]; kid <- idx[isKid[idx]]
    kid <- kid[!is.na(G[kid, j])]
    gp <- G[par[1], j]; gm <- G[par[2], j]
    # TDT: both parents genotyped, at least one heterozygous
    if (!is.na(gp) && !is.na(gm) && (gp == 1 || gm == 1)) {
      other <- if (gp == 1 && gm == 1) -1 else if (gp == 1) gm else gp
      for (k in kid) {
        if (is.na(Y[k, l]) || Y[k, l] != 1) next
        g <- G[k, j]
        if (other == -1) { t1 <- t1 + (2 - g); t2 <- t2 + g }
        else if (other == 0) { if (g == 0) t1 <- t1 + 1 else t2 <- t2 + 1 }
        else { if (g == 2) t2 <- t2 + 1 else t1 <- t1 + 1 }
      }
    }
    # SDT: children with a phenotype only
    k <- kid[!is.na(Y[kid, l])]
    a <- k[Y[k, l] == 1]; u <- k[Y[k, l] == 0]
    if (length(a) && length(u)) {
      fa <- mean(G[a, j] != 0); fu <- mean(G[u, j] != 0)
      if (fa > fu) b <- b + 1
      if (fu > fa) cc <- cc + 1
    }
  }
  ts <- if (t1 + t2 > 0) (t1 - t2)^2 / (t1 + t2) else NaN
  tp <- if (is.nan(ts)) NaN else pchisq(ts, 1, lower.tail = FALSE)
  ss <- if (b + cc > 0) (b - cc)^2 / (b + cc) else NaN
  sp <- if (is.nan(ss)) NaN else pchisq(ss, 1, lower.tail = FALSE)
  out <- c(out, sprintf("v%02d\t%d\t%d\t%d\t%.17g\t%.17g\t%d\t%d\t%.17g\t%.17g", j, l, t1, t2,
                        ts, tp, b, cc, ss, sp))
}
writeLines(c("VARIANT\tPHENO\tT1\tT2\tTDT\tP_TDT\tB\tC\tSDT\tP_SDT", out), "ref_fam.txt")
