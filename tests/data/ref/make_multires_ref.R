# Reference files of the multi-phenotype joint-test tests, computed once with
# R (the tests never run R):
#   Rscript make_multires_ref.R    (from this folder)
# Inputs: ../vestral/multires_two.txt and multires_three.txt (the lines of
# the p-value fixtures, plus "genes G", "truevar" (M + 1 variances),
# "truecov" (the F x F residual covariance, lower triangle row by row) and,
# on every "perm" line after the coefficients and slot weights, that fit's
# variances and covariance).
# Outputs: ../vestral/<case>.expected/<suffix> with the expected text of
# "vestral.multi.res", "vestral.gene.multi.res" and
# "vestral.multi.adjust.res" for the cases multires_two, multires_two_gee
# (fits without residual covariance), multires_two_noperm (no permutation),
# multires_two_oneperm (only permutation 3) and multires_three; and
# ../vestral/multires_stats.txt with the statistics
# ("<case> <tsamp|tperm> <k> <value>" for the true fit, "<case>
# <tsampb|tpermb> <b> <k> <value>" for permutation rank b), 17 digits.
# Rules written out here on their own:
#  - permutations are taken in the order of their numbers; B = their count;
#  - SC of phenotype j: pathway entry k compares A^b_j[k] with A_j[k]; slot
#    s compares D^b_j[s] = W^b[s] A^b_j[entry of s] with D_j[s];
#    SC = min(1, 2 min((#{>=} + 1)/(B+1), (#{<=} + 1)/(B+1)));
#  - inversion of an F x F covariance: F = 2 the closed form when
#    s00 s11 - s10^2 != 0, F >= 3 the Cholesky inverse when it exists,
#    else the pseudo-inverse from the SVD dropping singular values below
#    3.666852862501036e-11 times the largest; a covariance with a
#    non-finite element gives NaN statistics;
#  - T_samp of a fit = a' (Sigma^-1 / v[k + 1]) a with that fit's Sigma and
#    v (v[1] the intercept's); T_perm = a' Sigma_k^-1 a with Sigma_k the
#    covariance (divisor B - 1) of the permuted a^b_k;
#  - P_TSAMPCOV/P_TPERMCOV = (#{T^b > T} + 1)/(B + 1), NaN T^b never
#    exceeding; 1 when B = 0; NA for a NaN true T when B > 0;
#  - Fisher: upper chi-square tail, 2F df, at -2 sum log p; Stouffer:
#    upper normal tail at sum w z / sqrt(sum w^2), z = upper-tail normal
#    quantile of p, w the signed true coefficients; Kost: V = 4F + 2 sum
#    over pairs of 3.263 r + 0.71 r^2 + 0.027 r^3, f = trunc(8 F^2 / V),
#    c = V / (4F), upper chi-square tail with f df at X / c (X Fisher's
#    statistic), r the Pearson correlations of the permuted coefficient
#    vectors (pathways) or gene effects (slots); NA when undefined;
#  - adjusted: visit the pathways by increasing true T (NA last, ties in
#    pathway order); u^b = running maximum of the T^b that are not NA;
#    WY = (#{u^b > T} + 1)/(B + 1), NA for a NA true T when B > 0;
#    q = Benjamini-Hochberg of the p-values that exist;
#  - with --vestralgee no T_samp and no Kost: the columns are left out, and
#    the adjusted table's sample-covariance columns are NA;
#  - NGENE is G on every row; the gene table's NVARIANT is 0 for an unknown
#    gene.
d <- "../vestral"
g <- function(x) ifelse(is.na(x), "NA", sprintf("%g", x))
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

sc <- function(x, xb) {
	B <- length(xb)
	ge <- sum(xb >= x, na.rm = TRUE); le <- sum(xb <= x, na.rm = TRUE)
	min(1, 2 * min((ge + 1) / (B + 1), (le + 1) / (B + 1)))
}
pinv <- function(S) {
	s <- svd(S); keep <- s$d >= 3.666852862501036e-11 * max(s$d)
	s$v[, keep, drop = FALSE] %*% diag(1 / s$d[keep], sum(keep)) %*% t(s$u[, keep, drop = FALSE])
}
inv <- function(S) {
	if (any(!is.finite(S))) return(NULL)
	n <- nrow(S)
	if (n == 2) {
		h <- S[1, 1] * S[2, 2] - S[2, 1] * S[2, 1]
		if (h != 0) return(matrix(c(S[2, 2], -S[2, 1], -S[2, 1], S[1, 1]), 2) / h)
		return(pinv(S))
	}
	R <- tryCatch(chol(S), error = function(e) NULL)
	if (!is.null(R)) chol2inv(R) else pinv(S)
}
qf <- function(a, Si) if (is.null(Si)) NaN else drop(t(a) %*% Si %*% a)
exceed <- function(t, tb) {
	B <- length(tb)
	if (B == 0) return(1)
	if (is.na(t)) return(NA)
	(sum(tb > t, na.rm = TRUE) + 1) / (B + 1)
}
fisher <- function(p) pchisq(-2 * sum(log(p)), 2 * length(p), lower.tail = FALSE)
stouffer <- function(p, w) {
	z <- qnorm(p, lower.tail = FALSE)
	pnorm(sum(w * z) / sqrt(sum(w^2)), lower.tail = FALSE)
}
kost <- function(p, r) {
	n <- length(p)
	if (any(is.na(r))) return(NA)
	rr <- r[lower.tri(r)]
	V <- 4 * n + 2 * sum(3.263 * rr + 0.71 * rr^2 + 0.027 * rr^3)
	f <- trunc(8 * n^2 / V)
	if (!(V > 0) || !(f >= 1)) return(NA)
	pchisq(-2 * sum(log(p)) / (V / (4 * n)), f, lower.tail = FALSE)
}
cor0 <- function(X) suppressWarnings(cor(X))  # a constant column gives NA
adjust <- function(p, t, tb) {
	P <- length(t); B <- nrow(tb)
	ord <- order(t, na.last = TRUE)
	ex <- rep(0, P)
	for (b in seq_len(B)) {
		u <- rep(NA, P); m <- -Inf
		for (i in seq_len(P)) {
			v <- tb[b, ord[i]]
			if (!is.na(v) && v > m) m <- v
			u[ord[i]] <- m
		}
		ex <- ex + (!is.na(t) & u > t)
	}
	wy <- (ex + 1) / (B + 1)
	if (B > 0) wy[is.na(t)] <- NA
	q <- rep(NA, P); ok <- !is.na(p)
	q[ok] <- p.adjust(p[ok], "BH")
	list(wy = wy, q = q)
}

read_case <- function(name) {
	L <- strsplit(readLines(file.path(d, paste0(name, ".txt"))), "[ \t]+")
	L <- L[sapply(L, function(w) length(w) > 0 && substr(w[1], 1, 1) != "#")]
	get <- function(key) L[sapply(L, function(w) w[1] == key)]
	num <- function(key) as.numeric(get(key)[[1]][-1])
	dims <- as.integer(get("dims")[[1]][-1])
	X <- list(F = dims[1], P = dims[2], G = as.integer(get("genes")[[1]][2]))
	X$pheno <- sapply(get("pheno"), function(w) w[2])
	ent <- get("entry"); X$ename <- sapply(ent, function(w) w[2])
	X$members <- lapply(ent, function(w) w[-(1:2)]); X$M <- length(ent)
	X$slot_of <- rep(seq_len(X$M), sapply(X$members, length)); X$S <- length(X$slot_of)
	X$vc <- list(); for (w in get("varcount")) X$vc[[w[2]]] <- as.integer(w[3])
	X$pv <- num("pathvar")
	X$A <- num("trueA"); X$W <- num("trueW"); X$v <- num("truevar")
	X$C <- tri(num("truecov"), X$F)
	pl <- get("perm"); pl <- pl[order(sapply(pl, function(w) as.numeric(w[2])))]
	F <- X$F; M <- X$M; S <- X$S; nc <- F * (F + 1) / 2
	X$Ab <- lapply(pl, function(w) as.numeric(w[2 + seq_len(F * M)]))
	X$Wb <- lapply(pl, function(w) as.numeric(w[2 + F * M + seq_len(S)]))
	X$vb <- lapply(pl, function(w) as.numeric(w[2 + F * M + S + seq_len(M + 1)]))
	X$Cb <- lapply(pl, function(w) tri(as.numeric(w[2 + F * M + S + M + 1 + seq_len(nc)]), F))
	X
}
tri <- function(x, F) {
	S <- matrix(0, F, F); k <- 1
	for (i in seq_len(F)) for (j in seq_len(i)) { S[i, j] <- x[k]; S[j, i] <- x[k]; k <- k + 1 }
	S
}

make <- function(X, out, gee = FALSE, stats_name = NULL) {
	F <- X$F; P <- X$P; M <- X$M; S <- X$S; B <- length(X$Ab)
	coef <- function(a, j, k) a[(j - 1) * M + k]
	avec <- function(a, k) sapply(seq_len(F), function(j) coef(a, j, k))
	eff <- function(a, w, j, s) w[s] * coef(a, j, X$slot_of[s])
	tsamp <- rep(NaN, P); tsampb <- matrix(NaN, B, P)
	tperm <- rep(NaN, P); tpermb <- matrix(NaN, B, P)
	pS <- rep(NA, P); pP <- rep(NA, P); pF <- rep(NA, P); pSt <- rep(NA, P); pK <- rep(NA, P)
	if (!gee) {
		Si <- inv(X$C)
		for (k in seq_len(P)) tsamp[k] <- qf(avec(X$A, k), if (is.null(Si)) NULL else Si / X$v[k + 1])
		for (b in seq_len(B)) {
			Si <- inv(X$Cb[[b]])
			for (k in seq_len(P))
				tsampb[b, k] <- qf(avec(X$Ab[[b]], k), if (is.null(Si)) NULL else Si / X$vb[[b]][k + 1])
		}
	}
	for (k in seq_len(P)) {
		Mk <- matrix(sapply(seq_len(B), function(b) avec(X$Ab[[b]], k)), F)  # F x B
		Sk <- if (B > 1) cov(t(Mk)) else matrix(NaN, F, F)
		Si <- inv(Sk)
		tperm[k] <- qf(avec(X$A, k), Si)
		for (b in seq_len(B)) tpermb[b, k] <- qf(Mk[, b], Si)
		if (!gee) pS[k] <- exceed(tsamp[k], tsampb[, k])
		pP[k] <- exceed(tperm[k], tpermb[, k])
		p <- sapply(seq_len(F), function(j) sc(coef(X$A, j, k),
			sapply(X$Ab, function(a) coef(a, j, k))))
		pF[k] <- fisher(p); pSt[k] <- stouffer(p, avec(X$A, k))
		if (!gee) pK[k] <- if (B > 1) kost(p, cor0(t(Mk))) else NA
	}
	gF <- rep(NA, S); gK <- rep(NA, S)
	for (s in seq_len(S)) {
		p <- sapply(seq_len(F), function(j) sc(eff(X$A, X$W, j, s),
			sapply(seq_len(B), function(b) eff(X$Ab[[b]], X$Wb[[b]], j, s))))
		gF[s] <- fisher(p)
		if (!gee) {
			Ds <- matrix(sapply(seq_len(B), function(b)
				sapply(seq_len(F), function(j) eff(X$Ab[[b]], X$Wb[[b]], j, s))), F)
			gK[s] <- if (B > 1) kost(p, cor0(t(Ds))) else NA
		}
	}

	dir.create(out, showWarnings = FALSE)
	put <- function(f, txt) writeLines(txt, file.path(out, f), sep = "")
	nv <- function(k) if (k <= length(X$pv)) X$pv[k] else 0
	lead <- function(k) paste(X$ename[k], B, X$G, nv(k), sep = "\t")
	if (gee) {
		txt <- "PATHWAY\tNPERM\tNGENE\tNVARIANT\tP_FISHER\tP_STOUFFER\tP_TPERMCOV\n"
		for (k in seq_len(P))
			txt <- paste0(txt, lead(k), "\t", paste(g(c(pF[k], pSt[k], pP[k])), collapse = "\t"), "\n")
	} else {
		txt <- "PATHWAY\tNPERM\tNGENE\tNVARIANT\tP_FISHER\tP_STOUFFER\tP_KOST\tP_TSAMPCOV\tP_TPERMCOV\n"
		for (k in seq_len(P))
			txt <- paste0(txt, lead(k), "\t",
				paste(g(c(pF[k], pSt[k], pK[k], pS[k], pP[k])), collapse = "\t"), "\n")
	}
	put("vestral.multi.res", txt)
	txt <- if (gee) "PATHWAY\tGENE\tNPERM\tNVARIANT\tP_FISHER\n" else
		"PATHWAY\tGENE\tNPERM\tNVARIANT\tP_FISHER\tP_KOST\n"
	gene <- unlist(X$members)
	for (s in seq_len(S)) {
		gv <- if (is.null(X$vc[[gene[s]]])) 0 else X$vc[[gene[s]]]
		vals <- if (gee) g(gF[s]) else g(c(gF[s], gK[s]))
		txt <- paste0(txt, X$ename[X$slot_of[s]], "\t", gene[s], "\t", B, "\t", gv, "\t",
			paste(vals, collapse = "\t"), "\n")
	}
	put("vestral.gene.multi.res", txt)
	aS <- if (gee) list(wy = rep(NA, P), q = rep(NA, P)) else adjust(pS, tsamp, tsampb)
	aP <- adjust(pP, tperm, tpermb)
	txt <- "PATHWAY\tNPERM\tNGENE\tNVARIANT\tP_TSAMPCOV_WY\tQ_TSAMPCOV\tP_TPERMCOV_WY\tQ_TPERMCOV\n"
	for (k in seq_len(P))
		txt <- paste0(txt, lead(k), "\t",
			paste(g(c(aS$wy[k], aS$q[k], aP$wy[k], aP$q[k])), collapse = "\t"), "\n")
	put("vestral.multi.adjust.res", txt)

	if (is.null(stats_name)) return(character(0))
	st <- c()
	for (k in seq_len(P)) {
		st <- c(st, paste(stats_name, "tsamp", k - 1, f17(tsamp[k])),
			paste(stats_name, "tperm", k - 1, f17(tperm[k])))
		for (b in seq_len(B))
			st <- c(st, paste(stats_name, "tsampb", b - 1, k - 1, f17(tsampb[b, k])),
				paste(stats_name, "tpermb", b - 1, k - 1, f17(tpermb[b, k])))
	}
	st
}

two <- read_case("multires_two")
three <- read_case("multires_three")
none <- two; none$Ab <- list(); none$Wb <- list(); none$vb <- list(); none$Cb <- list()
st <- c(make(two, file.path(d, "multires_two.expected"), stats_name = "two"),
	make(three, file.path(d, "multires_three.expected"), stats_name = "three"))
invisible(make(two, file.path(d, "multires_two_gee.expected"), gee = TRUE))
invisible(make(none, file.path(d, "multires_two_noperm.expected")))
# Only the first permutation line of the file (number 3): no permutation
# covariance, so P_TPERMCOV is NA
one <- two  # permutations sorted by number: number 3 is the fourth
one$Ab <- two$Ab[4]; one$Wb <- two$Wb[4]; one$vb <- two$vb[4]; one$Cb <- two$Cb[4]
invisible(make(one, file.path(d, "multires_two_oneperm.expected")))

# The adjustment on its own: ties in the true statistic, a NA true
# statistic, a NA permuted statistic first in the visiting order (it must
# not void the permutation), a NA p.
t <- c(3, 1, NA, 2, 2)
p <- c(0.2, 0.5, NA, 0.04, 0.3)
tb <- rbind(c(2.5, 0.5, 9, 1, 2.2), c(4, NA, 1, 0.5, 0.1), c(1, 0.2, 0.3, 3.5, 1.5))
a <- adjust(p, t, tb)
st <- c(st, paste("adjust wy", paste(f17(a$wy), collapse = " ")),
	paste("adjust q", paste(f17(a$q), collapse = " ")))
writeLines(st, file.path(d, "multires_stats.txt"))
