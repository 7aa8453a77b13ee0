# Reference files of the pathway p-value tests, computed once with R (the
# tests never run R):
#   Rscript make_pval_ref.R    (from this folder)
# Inputs: ../vestral/pval_one.txt, pval_two.txt and pval_run.txt (lines "dims F P V k",
# "pheno name", "entry name member...", "varcount gene n", "pathvar n...",
# "trueA", "trueW" and "perm number A... W...").
# Outputs, for each input X: ../vestral/X.expected/<suffix> holding the
# expected text of every file the run writes (tables, coefficient files and
# the verbose files), and X.expected/notes (the per-phenotype notice).
# Also ../vestral/pval_rules.txt: the values of the inline rule tables.
# Rules written out here on their own:
#  - permutations are taken in the order of their numbers; B = their count;
#  - slot s belongs to the entry whose member list covers it (member lists
#    laid end to end in entry order); D_j[s] = W[s] * A_j[entry of s];
#  - null summary of values x: keep x not NA and outside (-1e-5, 1e-5);
#    pos/neg = mean of the kept positive/negative values (NaN when none);
#    spread = sd of the kept values minus their sign group's mean;
#    pathway element e: x = A^b[e] over b; genes of phenotype j: x = D^b_j
#    over every b and s;
#  - SC = min(1, 2 min((#{x^b >= x} + 1)/(B+1), (#{x^b <= x} + 1)/(B+1)));
#  - SCZ = NA when |x| < 1e-5; x > 0: upper tail of (x - pos)/spread;
#    x < 0: lower tail of (x - neg)/spread;
#  - ranks: rank(abs(v), ties = "average") over the P real pathways, or over
#    all S slots (D); CP = min(1, (#{rank^b >= rank} + 1)/(B+1));
#    CPZ = 1 - pnorm((rank - mean(rank^b))/sd(rank^b));
#  - rows: the first M - V k entries are pathway rows (CP/CPZ NA beyond the
#    P real ones, NVARIANT 0 where no count is given) followed in the gene
#    table by their member genes; the rest are covariate rows with NGENE,
#    NVARIANT, CP and CPZ NA;
#  - files of several phenotypes carry the phenotype name with every
#    character outside [A-Za-z0-9._-] turned into "_".
d <- "../vestral"
g <- function(x) ifelse(is.na(x), "NA", sprintf("%g", x))

nullsum <- function(x) {
	k <- x[!is.na(x) & !(x > -1e-5 & x < 1e-5)]
	pos <- if (any(k > 0)) mean(k[k > 0]) else NaN
	neg <- if (any(k < 0)) mean(k[k < 0]) else NaN
	cen <- ifelse(k > 0, k - pos, k - neg)
	list(pos = pos, neg = neg, sd = if (length(cen) < 2) NaN else sd(cen))
}
sc <- function(x, xb) {
	B <- length(xb)
	ge <- sum(xb >= x, na.rm = TRUE); le <- sum(xb <= x, na.rm = TRUE)
	min(1, 2 * min((ge + 1) / (B + 1), (le + 1) / (B + 1)))
}
scz <- function(x, ns) {
	if (is.na(x) || abs(x) < 1e-5) return(NA)
	if (x > 0) pnorm((x - ns$pos) / ns$sd, lower.tail = FALSE)
	else pnorm((x - ns$neg) / ns$sd, lower.tail = TRUE)
}
rk <- function(v) rank(abs(v), ties.method = "average")
row <- function(v) paste0(paste0(g(v), "\t", collapse = ""), "\n")

make <- function(name) {
	L <- strsplit(readLines(file.path(d, paste0(name, ".txt"))), "[ \t]+")
	L <- L[sapply(L, function(w) length(w) > 0 && substr(w[1], 1, 1) != "#")]
	get <- function(key) L[sapply(L, function(w) w[1] == key)]
	dims <- as.integer(get("dims")[[1]][-1]); F <- dims[1]; P <- dims[2]
	V <- dims[3]; kc <- dims[4]
	pheno <- sapply(get("pheno"), function(w) w[2])
	ent <- get("entry"); ename <- sapply(ent, function(w) w[2])
	members <- lapply(ent, function(w) w[-(1:2)]); M <- length(ent)
	cnt <- sapply(members, length); S <- sum(cnt); slot_of <- rep(seq_len(M), cnt)
	vc <- list(); for (w in get("varcount")) vc[[w[2]]] <- as.integer(w[3])
	pv <- as.integer(get("pathvar")[[1]][-1])
	A <- as.numeric(get("trueA")[[1]][-1]); W <- as.numeric(get("trueW")[[1]][-1])
	pl <- get("perm"); ord <- sapply(pl, function(w) as.numeric(w[2]))
	pl <- pl[order(ord)]; B <- length(pl)
	Ab <- t(sapply(pl, function(w) as.numeric(w[3:(2 + F * M)])))
	Wb <- t(sapply(pl, function(w) as.numeric(w[(3 + F * M):(2 + F * M + S)])))
	if (B == 1) { Ab <- matrix(Ab, 1); Wb <- matrix(Wb, 1) }
	out <- file.path(d, paste0(name, ".expected")); dir.create(out, showWarnings = FALSE)
	put <- function(f, txt) writeLines(txt, file.path(out, f), sep = "")

	nm <- if (F == 1) ename else as.vector(t(outer(pheno, ename, paste, sep = "<-")))
	put("vestral.pathway.coef.txt", paste0(paste0(nm, "\t", g(A), "\n", collapse = ""), "\n"))
	sname <- unlist(lapply(seq_len(M), function(k) paste0(members[[k]], "->", ename[k])))
	D <- t(sapply(seq_len(F), function(j) W * A[(j - 1) * M + slot_of]))
	if (S == 1) D <- matrix(D, F)
	put("vestral.gene.coef.txt", paste0(paste0(sname, "\t", collapse = ""), "\n",
		paste0(sapply(seq_len(F), function(j) paste0(pheno[j], "\t", row(D[j, ]))),
			collapse = "")))
	put("vestral.permA", paste0(apply(Ab, 1, row), collapse = ""))
	put("vestral.trueW", row(W))
	put("vestral.permW", paste0(apply(Wb, 1, row), collapse = ""))

	notes <- c(); npath <- M - V * kc
	for (j in seq_len(F)) {
		Aj <- A[(j - 1) * M + seq_len(M)]; Abj <- Ab[, (j - 1) * M + seq_len(M), drop = FALSE]
		Dj <- D[j, ]
		Dbj <- t(sapply(seq_len(B), function(b) Wb[b, ] * Abj[b, slot_of]))
		if (S == 1) Dbj <- matrix(Dbj, B)
		gnull <- nullsum(as.vector(t(Dbj)))
		notes <- c(notes, sprintf("Gene-pathway coefficient +/- : %s/%s", g(gnull$pos),
			g(gnull$neg)))
		tr <- rk(Aj[seq_len(P)]); pr <- t(apply(Abj[, seq_len(P), drop = FALSE], 1, rk))
		if (P == 1) pr <- matrix(pr, B)
		trs <- rk(Dj); prs <- t(apply(Dbj, 1, rk))
		put("vestral.permAr", paste0(apply(pr, 1, row), collapse = ""))
		put("vestral.permZr", paste0(apply(prs, 1, row), collapse = ""))
		put("vestral.permWr", paste0(apply(t(apply(Wb, 1, rk)), 1, row), collapse = ""))
		cp <- sapply(seq_len(P), function(k) min(1, (sum(pr[, k] >= tr[k]) + 1) / (B + 1)))
		cpz <- sapply(seq_len(P), function(k) 1 - pnorm((tr[k] - mean(pr[, k])) / sd(pr[, k])))
		cps <- sapply(seq_len(S), function(s) (sum(prs[, s] >= trs[s]) + 1) / (B + 1))
		cpzs <- sapply(seq_len(S), function(s) 1 - pnorm((trs[s] - mean(prs[, s])) / sd(prs[, s])))
		pt <- "PATHWAY\tNPERM\tNGENE\tNVARIANT\tP_VESTRAL_SC\tP_VESTRAL_SCZ\tP_VESTRAL_CP\tP_VESTRAL_CPZ\n"
		gt <- paste0("PATHWAY\tGENE\tNPERM\tNVARIANT\tP_VESTRAL_SC_GENE_MARGINAL\t",
			"P_VESTRAL_SCZ_GENE_MARGINAL\tP_VESTRAL_CP_GENE_MARGINAL\tP_VESTRAL_CPZ_GENE_MARGINAL\n")
		s <- 0
		for (k in seq_len(M)) {
			e <- (j - 1) * M + k
			v <- c(sc(Aj[k], Abj[, k]), scz(Aj[k], nullsum(Ab[, e])))
			if (k > npath) {
				pt <- paste0(pt, ename[k], "\t", B, "\tNA\tNA\t", g(v[1]), "\t", g(v[2]), "\tNA\tNA\n")
				s <- s + cnt[k]; next
			}
			nv <- if (k <= length(pv)) pv[k] else 0
			c2 <- if (k <= P) c(cp[k], cpz[k]) else c(NA, NA)
			pt <- paste0(pt, ename[k], "\t", B, "\t", cnt[k], "\t", nv, "\t",
				paste(g(c(v, c2)), collapse = "\t"), "\n")
			for (gn in members[[k]]) {
				s <- s + 1
				gv <- if (is.null(vc[[gn]])) "NA" else vc[[gn]]
				gt <- paste0(gt, ename[k], "\t", gn, "\t", B, "\t", gv, "\t",
					paste(g(c(sc(Dj[s], Dbj[, s]), scz(Dj[s], gnull), cps[s], cpzs[s])),
						collapse = "\t"), "\n")
			}
		}
		sfx <- if (F == 1) "" else paste0(gsub("[^A-Za-z0-9._-]", "_", pheno[j]), ".")
		put(paste0("vestral.pathway.", sfx, "res"), pt)
		put(paste0("vestral.gene.", sfx, "res"), gt)
	}
	writeLines(notes, file.path(out, "notes"))
}
make("pval_one")
make("pval_two")
# The p-value tables of a real run, from its --verbose files
# (../vestral/run_to_pval.sh says how pval_run.txt was made)
make("pval_run")

# Inline rule tables: SCZ of single values against given null summaries,
# and null summaries of small value sets (printed with 17 digits).
f <- function(x) sprintf("%.17g", x)
ns <- nullsum(c(0.4, 0.9, 0.2, -0.5, -0.1, 3e-6, NA, -0.7))
rules <- c(
	paste("null1", f(ns$pos), f(ns$neg), f(ns$sd)),
	paste("scz_pos", f(scz(1.3, list(pos = 0.5, neg = -0.4, sd = 0.3)))),
	paste("scz_neg", f(scz(-0.9, list(pos = 0.5, neg = -0.4, sd = 0.3)))),
	paste("scz_small", f(scz(2e-5, list(pos = 0.5, neg = -0.4, sd = 0.3)))))
writeLines(rules, file.path(d, "pval_rules.txt"))
