# Reference covariate matrix for the sample-variable loader, computed once
# with R's model.matrix and committed as covars.expected.tsv.
#
#   cd tests/data/sampvar && Rscript make_ref.R
#
# The loader is run with
#   --sampvar covars.txt --mispheno NA
#   --cname WT-BMI,AGE,AGE^2,AGE*TRT,!TRT,SEX,GRP --fname DOSE --baseline DOSE=3
# on the samples of covars.fam (SEX from the FAM file: 1 male -> 0,
# 2 female -> 1, 0 unknown -> NA). Its columns, in its order, are
# WT HT BMI AGE AGE^2 AGE*TRT !TRT SEX GRP=b GRP=c DOSE=1 DOSE=2; R drops the
# rows with a missing value, the loader keeps them with -9.
d <- read.table("covars.txt", header = TRUE, sep = "\t", na.strings = c("NA", "-9"),
	colClasses = c("character", "character", "numeric", "numeric", "numeric", "numeric",
		"character", "character", "numeric", "numeric", "numeric"))
fam <- read.table("covars.fam", header = FALSE, colClasses = "character")
sex <- as.integer(fam$V5[match(d$IID, fam$V2)])
d$SEX <- ifelse(sex == 1, 0, ifelse(sex == 2, 1, NA))
d$GRP <- factor(d$GRP)                          # baseline a (sorts first)
d$DOSE <- relevel(factor(d$DOSE), ref = "3")    # --baseline DOSE=3
mf <- model.frame(~ IID + WT + HT + BMI + AGE + I(AGE^2) + I(AGE * TRT) + I(1 - TRT) + SEX +
	GRP + DOSE, data = d, na.action = na.omit)
mm <- model.matrix(~ WT + HT + BMI + AGE + I(AGE^2) + I(AGE * TRT) + I(1 - TRT) + SEX +
	GRP + DOSE, data = mf)
mm <- mm[, colnames(mm) != "(Intercept)"]
colnames(mm) <- c("WT", "HT", "BMI", "AGE", "AGE^2", "AGE*TRT", "!TRT", "SEX", "GRP=b",
	"GRP=c", "DOSE=1", "DOSE=2")
out <- data.frame(IID = mf$IID, mm, check.names = FALSE)
write.table(format(out, digits = 17), "covars.expected.tsv", sep = "\t", quote = FALSE,
	row.names = FALSE)
