#!/usr/bin/env bash
# Malformed inputs and selections that leave nothing, one table: each row
# mutates a copy of a small dataset
# (tests/data/corr/grm as BED and PED, tests/data/plink_text/ref as TPED and
# LGEN, plus a sample-variable file, gene files and relationship matrices
# made here), runs the program and expects its exit status and message
# fragments. A refusal (status 1) must stop with the halt banner and name the
# file, and the line where there is one. Rows with status 0 are inputs the
# readers accept (no reader header refuses them); they check the data that
# was read, mostly by comparing the output files with the same run on the
# unmutated files. The CRLF rows also drop the final line feed, so the last
# line ends in a bare carriage return. No row may leave a sanitizer report.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

# The base files
mkdir base
cp "$data"/corr/grm/grm.{bed,bim,fam,ped,map} "$data"/plink_text/ref.{tped,tfam,lgen,fam,map} base/
(
	cd base || exit 1
	awk 'BEGIN { print "FID\tIID\tAGE\tBMI" } { print $1 "\t" $2 "\t" 30 + NR "\t" 20 + NR / 10 }' \
		grm.fam > sv.txt
	printf 'G1 v0 v1 v2\nG2 v3 v4 v5\nG3 v6 v7 v8\n' > genes.txt
	printf 'P1 G1 G2\nP2 G2 G3\n' > sets.txt
	awk '{ print $2, 1 + NR / 10 }' grm.bim > w.txt
	awk 'NR <= 3 { print $2, 0.9 - NR / 10 }' ref.map > prior.txt
	"$bin" --bed grm.bed --makecor --out m 2>/dev/null && mv m.empi.cor sq.cor || exit 1
	# The paired layout read back: "SAMP..." header, three columns
	"$bin" --bed grm.bed --makecor --corpair --out m 2>/dev/null || exit 1
	awk 'NR == 1 { print "SAMP1\tSAMP2\tCORR"; next } { print $1 "\t" $2 "\t" $3 }' \
		m.empi.cor > pair.cor
	rm -f m.*
) || fail "base files"

# Mutation helpers (run inside the row's copy, through eval)
# line <n> <file> <sed command>: edits line n of the file
line() { sed -i "$1$3" "$2"; }
crlf() { sed -i 's/$/\r/' "$@"; }
nofinal() { local f; for f; do truncate -s -1 "$f"; done; }
# blanks <file>...: lines without a record added (an empty line after line
# 2, a line of blanks and a tab after line 4, an empty last line)
blanks() {
	local f
	for f; do
		awk 'NR == 2 { print; print ""; next } NR == 4 { print; print " \t "; next } 1
			END { print "" }' "$f" > "$f.b" && mv "$f.b" "$f"
	done
}
# gzcut <file> <bytes>: the file gzipped, cut after the given bytes
gzcut() { gzip -c "$1" | head -c "$2" > "$1.z" && mv "$1.z" "$1"; }
# gzend <file> <bytes>: the file gzipped, its last bytes cut (the trailer,
# and with 9 the end of the compressed data too)
gzend() { gzip -c "$1" | head -c -"$2" > "$1.z" && mv "$1.z" "$1"; }
# zero_bed <n>: a variant-major BED of zeros for big_fileset <n>
zero_bed() { { printf '\x6c\x1b\x01'; head -c $(($1 * (($1 + 3) / 4))) /dev/zero; } > grm.bed; }
# long <file> <n> <column> <text> <count>: column (0 = a new last one) of
# line n repeated to <count> copies of the text
long() {
	python3 -c '
import sys
path, n, col, text, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
lines = open(path).read().split("\n")
sep = "\t" if "\t" in lines[n - 1] else " "
fields = lines[n - 1].split(sep)
if col: fields[col - 1] = text * count
else: fields.append(text * count)
lines[n - 1] = sep.join(fields)
open(path, "w").write("\n".join(lines))
' "$@"
}

# big_fileset <n>: a FAM and a BIM of n lines each
big_fileset() {
	awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) print "F" i " S" i " 0 0 1 -9" }' > grm.fam
	awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) print "1 v" i " 0 " i " A C" }' > grm.bim
}

# lead <file>...: an empty line and a line of blanks before the first line
lead() {
	local f
	for f; do
		{ printf '\n \t\n'; cat "$f"; } > "$f.l" && mv "$f.l" "$f"
	done
}
# cronly <file>: every line end a bare carriage return
cronly() { tr '\n' '\r' < "$1" > "$1.c" && mv "$1.c" "$1"; }
# crblank <file>...: a carriage return and blanks before every line feed
crblank() { sed -i 's/$/\r   /' "$@"; }
# paired <file>: the list-layout gene file rewritten as "gene variant" lines
paired() { awk '{ for (i = 2; i <= NF; i++) print $1, $i }' "$1" > "$1.p" && mv "$1.p" "$1"; }

# Post-run checks (run inside the row's copy, after the run)
# peak_mb <max> <options>: the run with these options peaks below max MB
peak_mb() {
	local mb
	mb=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
	stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' "$bin" "${@:2}")
	[ "$mb" -lt "$1" ] || { echo "peak $mb MB" >&2; return 1; }
}
# same <file>...: the outputs equal those of the same run on the base files
# (made once per option list)
same() {
	local f orig
	orig=../orig_$(printf %s "$args" | tr -c 'A-Za-z0-9' _)
	if [ ! -d "$orig" ]; then
		cp -r ../base "$orig" && (cd "$orig" && eval "\"\$bin\" $args --out res" 2>/dev/null) ||
			fail "row $n: the unmutated run failed"
	fi
	for f; do
		cmp -s "$f" "$orig/$f" || fail "row $n: $f differs from the unmutated run"
	done
}

# The table: status | mutation | options | fragments (separated by ";") |
# check after the run
n=0
while IFS='|' read -r want mut args frags check; do
	case $want in '' | '#'*) continue ;; esac
	n=$((n + 1))
	rm -rf "c$n" && cp -r base "c$n" && cd "c$n" || fail "row $n: copy"
	eval "$mut" || fail "row $n: mutation '$mut'"
	eval "\"\$bin\" $args --out res" 2>err; rc=$?
	plain err > shown
	[ "$rc" -eq "$want" ] || { cat shown >&2; fail "row $n ($mut): exit status $rc, expected $want"; }
	! grep -qE "Sanitizer|runtime error:" shown || { cat shown >&2; fail "row $n: sanitizer report"; }
	if [ "$want" -eq 1 ]; then
		grep -qF " *** HALTED in [" shown || { cat shown >&2; fail "row $n ($mut): no halt banner"; }
	fi
	IFS=';' read -ra parts <<< "$frags"
	for p in "${parts[@]}"; do
		[ -z "$p" ] || grep -qF -- "$p" shown || { cat shown >&2; fail "row $n ($mut): lacks '$p'"; }
	done
	[ -z "$check" ] || eval "$check" || fail "row $n ($mut): check '$check'"
	cd .. && rm -rf "c$n"
done <<'TABLE'
# ---- BED ----
1|head -c 100 grm.bed > x && mv x grm.bed|--bed grm.bed|INVL_BEDSIZE;BED size is smaller than expected;[310 variants*20 samples] of [grm.bed]|
1|cat grm.bed grm.bed > x && mv x grm.bed|--bed grm.bed|BED size is larger than expected;of [grm.bed]|
1|head -c 2 grm.bed > x && mv x grm.bed|--bed grm.bed|Failed to read the signature of input BED file of [grm.bed]|
1|: > grm.bed|--bed grm.bed|Invalid BED file signature, cannot read of [grm.bed]|
1|printf '\x6c\x1c\x01' > x && tail -c +4 grm.bed >> x && mv x grm.bed|--bed grm.bed|Unsupported or invalid BED file of [grm.bed]|
# The fileset's .bim or .fam given to --bed. Fault prevented: refused as an
# unsupported BED file without saying that --bed takes the prefix
1|:|--bed grm.bim|INVL_BEDVERSION;Unsupported or invalid BED file of [grm.bim]: --bed takes the prefix of the fileset or its .bed file|
1|:|--bed grm.fam|Unsupported or invalid BED file of [grm.fam]: --bed takes the prefix of the fileset or its .bed file|
# The sample-major mode byte on a variant-major body: the size does not fit
1|printf '\x6c\x1b\x00' > x && tail -c +4 grm.bed >> x && mv x grm.bed|--bed grm.bed|BED size is smaller than expected;of [grm.bed]|
# A real sample-major BED reads to the same data
0|"$bin" --bed grm.bed --makebed --sampmajor --out s 2>/dev/null && mv s.bed grm.bed|--bed grm.bed --makebed|Data file loaded [20 sample(s)/310 variant(s)]|same res.bed res.bim res.fam
0|gzip grm.bed && mv grm.bed.gz grm.bed|--bed grm.bed --makebed||same res.bed
1|gzcut grm.bed 200|--bed grm.bed|GZIP library error;while reading [grm.bed]|
# A gzip BED whose body (1.5 MB) is read whole, cut in its trailer or at
# the end of its data. Fault prevented: accepted once the body passed about
# 1 MB (the last block read took exactly the bytes the stream held, and the
# library reported a clean end)
0|big_fileset 2500 && zero_bed 2500 && gzip grm.bed && mv grm.bed.gz grm.bed|--bed grm.bed|Data file loaded [2500 sample(s)/2500 variant(s)]|
1|big_fileset 2500 && zero_bed 2500 && gzend grm.bed 4|--bed grm.bed|GZIP library error : [unexpected end of file] while reading [grm.bed]|
1|big_fileset 2500 && zero_bed 2500 && gzend grm.bed 9|--bed grm.bed|GZIP library error : [unexpected end of file] while reading [grm.bed]|
# A gzip BED of its header alone, for 10^5 samples x 10^5 variants. Fault
# prevented: the 10^10-byte matrix was allocated before the short stream was
# noticed
1|big_fileset 100000 && printf '\x6c\x1b\x01' > grm.bed && gzip grm.bed && mv grm.bed.gz grm.bed|--bed grm.bed|BED size is smaller than expected;[100000 variants*100000 samples] of [grm.bed]|peak_mb 400 --bed grm.bed --out peak
1|big_fileset 1000 && printf '\x6c\x1b\x01' > h.bed|--bed . --bim grm.bim --fam grm.fam < h.bed|BED size is smaller than expected;[1000 variants*1000 samples] of [.]|
# ---- Selections and filters that leave no variant ----
# The run stops naming the selection, or the quality-control filters with
# the variants each removed; --nodata keeps the dataset. Fault prevented: a
# selection stopped with "No sample left to analysis in dataset" (every
# sample had lost its genotypes), a filter went on with no variant
1|:|--bed grm.bed --chr 9|No variant left to analyse: the variant selection (--chr) kept none of the [310] variants of the data|! grep -q "No sample left" shown
1|:|--ped grm.ped --map grm.map --selvariant vX|the variant selection (--selvariant) kept none of the [310] variants|
1|:|--bed grm.bed --filmaf 0~0.2 --filgvar 0~1 --freq|No variant left to analyse: quality control removed all [310] variants of the data ([148] by --filmaf/--incmaf (MINORALLELE_FREQ), [162] by --filgvar/--incgvar (GENOTYPE_RATE))|
1|:|--bed grm.bed --filhwe 0~1|quality control removed all [310] variants of the data ([310] by --filhwe/--inchwe (HWE_TEST))|
0|:|--bed grm.bed --chr 9 --nodata --freq|Data file loaded [20 sample(s)/0 variant(s)]|
# ---- FAM ----
1|line 3 grm.fam 's/ 0 0 1 -9$//'|--bed grm.bed|INVL_FILE_INCMPL;file [grm.fam] have incomplete data in line [3] : [2] column(s), [5] needed|
# Columns after the phenotype are ignored
0|line 3 grm.fam 's/$/ extra 7/'|--bed grm.bed --makebed||same res.bed res.bim res.fam
1|line 3 grm.fam 's/-9$/abc/'|--bed grm.bed|file [grm.fam] have invalid phenotype [abc] in line [3]|
1|line 3 grm.fam 's/ S2 / S1 /'|--bed grm.bed|Sample [F2:S1] have duplicated record in line [3] of [grm.fam]|
# After blank lines the refusals give the line in the file. Fault
# prevented: they gave the number of the record ("line [3]" for line 5)
1|blanks grm.fam && line 5 grm.fam 's/ S3 / S1 /'|--bed grm.bed|Sample [F3:S1] have duplicated record in line [5] of [grm.fam]|
1|blanks grm.fam && line 5 grm.fam 's/ 0 0 2 -9$//'|--bed grm.bed|INVL_FILE_INCMPL;file [grm.fam] have incomplete data in line [5] : [2] column(s), [5] needed (FID, IID, father, mother, sex)|
1|blanks grm.fam && line 5 grm.fam 's/ 0 0 / S0 0 /'|--bed grm.bed|CANT_ONESIDE_PARENT;at line [5] of [grm.fam]|
1|blanks grm.fam && line 9 grm.fam 's/ 0 0 / S0 S1 /'|--bed grm.bed|registered as the father of [F6:S6] but have unmatched information at line [9] of [grm.fam]|
# A line of one column, and no sample line at all. Fault prevented: "Null
# pointer given to make string", and a BED size refusal that named only the
# BED
1|line 3 grm.fam 's/ .*//'|--bed grm.bed|INVL_FILE_INCMPL;file [grm.fam] have incomplete data in line [3] : [1] column(s), [5] needed|
1|: > grm.fam|--bed grm.bed|NULL_FILEWITHDESC;[FAM file] file [grm.fam] have no contents|
1|printf '\n \n' > grm.fam|--bed grm.bed|NULL_FILEWITHDESC;[FAM file] file [grm.fam] have no contents|
0|crlf grm.fam grm.bim && nofinal grm.fam grm.bim|--bed grm.bed --makebed||same res.bed res.bim res.fam
0|gzip grm.fam && mv grm.fam.gz grm.fam|--bed grm.bed --makebed||same res.fam
1|gzcut grm.fam 60|--bed grm.bed|GZIP library error;while reading [grm.fam]|
1|gzend grm.fam 4|--bed grm.bed|GZIP library error : [unexpected end of file] while reading [grm.fam]|
# A phenotype beyond the double range is refused as "inf" is. Fault
# prevented: 1e400 was read as a phenotype of 1e308
1|line 3 grm.fam 's/-9$/1e400/'|--bed grm.bed|INVL_FILE_INVALID_DESC;file [grm.fam] have invalid phenotype [1e400] in line [3]|
1|line 3 grm.fam 's/-9$/inf/'|--bed grm.bed|INVL_FILE_INVALID_DESC;file [grm.fam] have invalid phenotype [inf] in line [3]|
1|gzip -c grm.fam > x && { head -c 30 x; printf garbage; tail -c +38 x; } > grm.fam|--bed grm.bed|GZIP library error;while reading [grm.fam]|
# Empty and blank-only lines hold no record. Fault prevented: an empty last
# FAM line stopped the run through the tokenizer, naming neither file nor
# line, and an empty BIM or MAP line ended the variant list there
0|blanks grm.fam grm.bim|--bed grm.bed --makebed|Data file loaded [20 sample(s)/310 variant(s)]|same res.bed res.bim res.fam
# A long sample name is read whole
0|long grm.fam 3 2 S 100000|--bed grm.bed --makebed|Data file loaded [20 sample(s)/310 variant(s)]|[ "$(awk 'NR == 3 { print length($2) }' res.fam)" -eq 100000 ]
# ---- BIM ----
1|line 3 grm.bim 's/\tA$//'|--bed grm.bed|file [grm.bim] have incomplete data in line [3]|
1|line 3 grm.bim 's/$/\tX/'|--bed grm.bed|CANT_GETINDEL_WO_INDEL;[3] line;of [grm.bim]|
1|line 3 grm.bim 's/\t1020\t/\tabc\t/'|--bed grm.bed|Variant [v2] have invalid position [abc] in line [3] of [grm.bim]|
1|line 3 grm.bim 's/\t1020\t/\t2147483648\t/'|--bed grm.bed|position [2147483648] outside the supported range [0, 2147483647] in line [3] of [grm.bim]|
1|line 3 grm.bim 's/\tA$/\tAG/'|--bed grm.bed|CANT_GETINDEL_WO_INDEL;of [grm.bim]|
# Repeated variant names are kept: the gene readers look every one of them up
0|line 3 grm.bim 's/\tv2\t/\tv1\t/'|--bed grm.bed --makebed|Data file loaded [20 sample(s)/310 variant(s)]|[ "$(awk '$2 == "v1"' res.bim | wc -l)" -eq 2 ]
1|: > grm.bim|--bed grm.bed|[0 variants*20 samples] of [grm.bed]|
# A BIM through a pipe is read once. Fault prevented: its line count
# rewound the pipe ("GZIP library error : REWIND failed", no file named);
# --varresize, which reads it twice, refuses it naming it
0|mkfifo p.bim && { cat grm.bim > p.bim & }|--bed grm.bed --bim p.bim --fam grm.fam --makebed|Data file loaded [20 sample(s)/310 variant(s)]|"$bin" --bed grm.bed --makebed --out o 2>/dev/null && cmp -s res.bed o.bed && cmp -s res.bim o.bim
1|mkfifo p.bim && { cat grm.bim > p.bim & }|--bed grm.bed --bim p.bim --varresize 10|INVL_FILE_GENERAL;[BIM file] file [p.bim] error : it is read twice, but it is not a regular file|
1|gzend grm.bim 4|--bed grm.bed|GZIP library error : [unexpected end of file] while reading [grm.bim]|
0|long grm.bim 3 2 v 100000|--bed grm.bed --makebed|Data file loaded [20 sample(s)/310 variant(s)]|[ "$(awk 'NR == 3 { print length($2) }' res.bim)" -eq 100000 ]
# ---- PED / MAP ----
1|line 3 grm.ped 's/ [^ ]* [^ ]*$//'|--ped grm.ped|found [309/309] in line [3] of [grm.ped]|
1|line 3 grm.ped 's/$/ A C/'|--ped grm.ped|found [311/310] in line [3] of [grm.ped]|
1|line 3 grm.ped 's/-9/abc/'|--ped grm.ped|Phenotype [abc];in line [3] of [grm.ped]|
# A half-missing pair counts as a missing call (291 missing before)
0|line 3 grm.ped 's/^\(\([^ ]* \)\{6\}\)[^ ]* /\10 /'|--ped grm.ped|[292] genotypes are missing|
1|line 3 grm.ped 's/^\(\([^ ]* \)\{6\}\)[^ ]* [^ ]*/\1G G/'|--ped grm.ped|Variant [v0] have more than two [3] alleles;sample [S2];in line [3] of [grm.ped]|
1|line 3 grm.ped 's/ S2 / S1 /'|--ped grm.ped|Sample [F2:S1] have duplicated record in line [3] of [grm.ped]|
1|: > grm.ped|--ped grm.ped|PED file [grm.ped] have no contents|
0|crlf grm.ped grm.map && nofinal grm.ped grm.map|--ped grm.ped --makebed||same res.bed res.bim res.fam
1|gzcut grm.ped 300|--ped grm.ped|GZIP library error;while reading [grm.ped]|
# Extra genotypes on a long line
1|long grm.ped 3 0 'A C ' 25000|--ped grm.ped|found [25310/310] in line [3] of [grm.ped]|
1|line 3 grm.map 's/\t1020$//'|--ped grm.ped|Unexpected end of line in line [3] of [grm.map]|
# MAP columns after the position are ignored
0|line 3 grm.map 's/$/\tx/'|--ped grm.ped --makebed||same res.bed res.bim res.fam
1|line 3 grm.map 's/\t1020$/\tabc/'|--ped grm.ped|Variant [v2] have invalid position [abc] in line [3] of [grm.map]|
1|line 3 grm.map 's/\t1020$/\t2147483648/'|--ped grm.ped|position [2147483648] outside the supported range;in line [3] of [grm.map]|
0|line 3 grm.map 's/\tv2\t/\tv1\t/'|--ped grm.ped --makebed|Data file loaded [20 sample(s)/310 variant(s)]|[ "$(awk '$2 == "v1"' res.bim | wc -l)" -eq 2 ]
0|blanks grm.map|--ped grm.ped --makebed|Data file loaded [20 sample(s)/310 variant(s)]|same res.bed res.bim res.fam
1|: > grm.map|--ped grm.ped|Variant count in MAP file [0];[grm.map] [grm.ped]|
1|gzcut grm.map 100|--ped grm.ped|GZIP library error;while reading [grm.map]|
# ---- TPED / TFAM ----
1|line 3 ref.tped 's/ [^ ]* [^ ]*$//'|--tped ref.tped|Unexpected end of line found at line [3] from input [ref.tped]|
1|line 3 ref.tped 's/$/ A A/'|--tped ref.tped|more genotypes than the [17] samples of [ref.tfam] in line [3] of [ref.tped]|
1|line 3 ref.tped 's/^1 snp2 0 [0-9]*/1 snp2 0 abc/'|--tped ref.tped|Variant [snp2] have invalid position [abc] in line [3] of [ref.tped]|
1|line 3 ref.tped 's/^1 snp2 0 [0-9]*/1 snp2 0 2147483648/'|--tped ref.tped|position [2147483648] outside the supported range;in line [3] of [ref.tped]|
1|line 3 ref.tped 's/^\(1 snp2 0 [0-9]*\) . /\1 0 /'|--tped ref.tped|CANT_ONEALLELE_MISSING;variant [snp2] in line [3];of [ref.tped]|
# A third allele names the variant, the sample, the file and the line (it
# read as an internal error, "Parsed genotype [-4]")
1|line 3 ref.tped 's/^\(1 snp2 0 [0-9]*\) . ./\1 T T/'|--tped ref.tped|Variant [snp2] have a third allele at sample [per3] (alleles [T] and [C] seen before);in line [3] of [ref.tped]|
0|line 3 ref.tped 's/snp2/snp1/'|--tped ref.tped --makebed|Data file loaded [17 sample(s)/60 variant(s)]|[ "$(awk '$2 == "snp1"' res.bim | wc -l)" -eq 2 ]
# An empty TPED is a dataset without variants
0|: > ref.tped|--tped ref.tped|Data file loaded [17 sample(s)/0 variant(s)]|
0|crlf ref.tped ref.tfam && nofinal ref.tped ref.tfam|--tped ref.tped --makebed||same res.bed res.bim res.fam
1|gzcut ref.tped 300|--tped ref.tped|GZIP library error;while reading [ref.tped]|
1|awk 'NR == 3 { print $1, $2; next } 1' ref.tfam > x && mv x ref.tfam|--tped ref.tped|INVL_FILE_INCMPL;file [ref.tfam] have incomplete data in line [3] : [2] column(s)|
0|line 3 ref.tfam 's/$/ xx/'|--tped ref.tped --makebed||same res.bed res.bim res.fam
1|line 3 ref.tfam 's/per2/per1/'|--tped ref.tped|Sample [F1:per1] have duplicated record in line [3] of [ref.tfam]|
0|blanks ref.tfam|--tped ref.tped --makebed|Data file loaded [17 sample(s)/60 variant(s)]|same res.bed res.bim res.fam
1|blanks ref.tfam && line 5 ref.tfam 's/per3/per1/'|--tped ref.tped|Sample [F1:per1] have duplicated record in line [5] of [ref.tfam]|
1|: > ref.tfam|--tped ref.tped|NULL_FILEWITHDESC;[TFAM file] file [ref.tfam] have no contents|
# ---- LGEN (with FAM and MAP) ----
1|line 3 ref.lgen 's/ G G$/ G/'|--lgen ref.lgen|file [ref.lgen] have incomplete data in line [3]|
# Columns after the genotype are ignored
0|line 3 ref.lgen 's/$/ X/'|--lgen ref.lgen --makebed||same res.bed res.bim res.fam
1|line 3 ref.lgen 's/ G G$/ T T/'|--lgen ref.lgen|Variant [snp0] have more than two [3] alleles;of [ref.lgen]|
1|line 3 ref.lgen 's/per2/perX/'|--lgen ref.lgen|Sample [F1::perX] at line [3] exists in LGEN but not exists in FAM file of [ref.lgen]|
# Every genotype missing: no sample is left
1|: > ref.lgen|--lgen ref.lgen|No sample left to analysis in dataset|
0|crlf ref.lgen ref.fam ref.map && nofinal ref.lgen ref.fam ref.map|--lgen ref.lgen --makebed||same res.bed res.bim res.fam
0|blanks ref.fam ref.map|--lgen ref.lgen --makebed||same res.bed res.bim res.fam
1|gzcut ref.lgen 300|--lgen ref.lgen|GZIP library error;while reading [ref.lgen]|
# ---- Sample-variable file ----
1|line 3 sv.txt 's/\t[^\t]*$//'|--bed grm.bed --sampvar sv.txt --cname AGE,BMI|file [sv.txt] have incomplete data in line [3]|
1|line 3 sv.txt 's/$/\t7/'|--bed grm.bed --sampvar sv.txt --cname AGE,BMI|invalid number of phenotypes in [sv.txt] at line [3]|
1|line 3 sv.txt 's/\t[^\t]*$/\tabc/'|--bed grm.bed --sampvar sv.txt --pname BMI|Phenotype [BMI] have invalid value [abc];in [sv.txt] at line [3]|
1|line 3 sv.txt 's/\t[^\t]*$/\tabc/'|--bed grm.bed --sampvar sv.txt --cname AGE,BMI|Covariate [BMI] recognized as real number, but factor-like [abc];in [sv.txt] at line [3]|
# Values beyond the double range are refused as "inf" is, the first value
# of a covariate as well. Fault prevented: 1e400 read as 1e308, -1e400 as
# -1e308
1|line 3 sv.txt 's/\t[^\t]*$/\t1e400/'|--bed grm.bed --sampvar sv.txt --pname BMI|Phenotype [BMI] have invalid value [1e400] for sample [F1::S1] in [sv.txt] at line [3]|
1|line 3 sv.txt 's/\t[^\t]*$/\tinf/'|--bed grm.bed --sampvar sv.txt --pname BMI|Phenotype [BMI] have invalid value [inf] for sample [F1::S1] in [sv.txt] at line [3]|
1|line 3 sv.txt 's/\t[^\t]*$/\t1e400/'|--bed grm.bed --sampvar sv.txt --cname AGE,BMI|Covariate [BMI] have invalid value [1e400] for sample [F1::S1] in [sv.txt] at line [3]|
1|line 2 sv.txt 's/\t[^\t]*$/\t-1e400/'|--bed grm.bed --sampvar sv.txt --cname AGE,BMI|Covariate [BMI] have invalid value [-1e400] for sample [F0::S0] in [sv.txt] at line [2]|
1|line 3 sv.txt 's/\t[^\t]*$/\t0.001e400/'|--bed grm.bed --sampvar sv.txt --cname BMI^2|Covariate [BMI^2] requires a number in column [BMI], but [0.001e400] found;in [sv.txt] at line [3]|
# Large values inside the range are kept
0|line 3 sv.txt 's/\t[^\t]*$/\t1.5e300/'|--bed grm.bed --sampvar sv.txt --pname BMI --makepheno||grep -q '1.5e+300' res.pheno.mat
1|sed -n 3p sv.txt >> sv.txt|--bed grm.bed --sampvar sv.txt --cname AGE|Sample [F1::S1] in [sv.txt] is duplicated! (lines [3] and [22])|
# A dataset sample without a line. Fault prevented: the refusal named
# neither the file nor the list of the missing samples
1|line 3 sv.txt 's/S1/SX/'|--bed grm.bed --sampvar sv.txt --cname AGE|[1] samples are lacked in sample variable file [sv.txt], listed in [res.sampvar.missing.lst]|grep -qx 'F1	S1' res.sampvar.missing.lst
1|: > sv.txt|--bed grm.bed --sampvar sv.txt --cname AGE|file [sv.txt] error : Failed to read the first line|
0|crlf sv.txt && nofinal sv.txt|--bed grm.bed --sampvar sv.txt --cname AGE,BMI --pname AGE --makecov --makepheno||same res.covar.mat res.pheno.mat
1|gzcut sv.txt 100|--bed grm.bed --sampvar sv.txt --cname AGE|GZIP library error;while reading [sv.txt]|
# Ten megabytes of extra values on one line, read whole
1|long sv.txt 3 0 7 10000000|--bed grm.bed --sampvar sv.txt --cname AGE|invalid number of phenotypes in [sv.txt] at line [3]|
# ---- Gene definitions and gene sets ----
1|line 2 genes.txt 's/^G2/G1/'|--bed grm.bed --set genes.txt|Set identifier [G1] is duplicated [2] line (file [genes.txt])|
1|: > genes.txt|--bed grm.bed --set genes.txt|Given gene-set file have empty content! (file [genes.txt])|
# A gene line without variants adds no gene
0|line 2 genes.txt 's/ .*//'|--bed grm.bed --set genes.txt --geneset sets.txt|[2 gene-sets] loaded from [sets.txt];2 gene set loaded|
0|crlf genes.txt sets.txt && nofinal genes.txt sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt --verbose|[2 gene-sets] loaded from [sets.txt];3 gene set loaded|same res.variant.map.res
# Gene files are read uncompressed, by name: a gzip file or a directory is
# refused saying so. Fault prevented: "No gene definition left after
# matching with dataset", "incomplete data in line [n]", "Is a directory"
1|gzip genes.txt && mv genes.txt.gz genes.txt|--bed grm.bed --set genes.txt|INVL_FILE_GENERAL;[Gene definition] file [genes.txt] error : a gzip-compressed file; gene definition and gene-set files are read uncompressed|
1|gzip sets.txt && mv sets.txt.gz sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt|INVL_FILE_GENERAL;[Gene-set definition] file [sets.txt] error : a gzip-compressed file; gene definition and gene-set files are read uncompressed|
1|:|--bed grm.bed --set .|INVL_FILE_GENERAL;[Gene definition] file [.] error : a directory, not a file;read uncompressed|
1|:|--bed grm.bed --set genes.txt --geneset .|INVL_FILE_GENERAL;[Gene-set definition] file [.] error : a directory, not a file;read uncompressed|
0|long genes.txt 1 0 v3 100000|--bed grm.bed --set genes.txt --geneset sets.txt|[2 gene-sets] loaded from [sets.txt];3 gene set loaded|
# ---- Relationship matrix (--cor), square and paired ----
1|line 3 sq.cor 's/\t[^\t]*\t$/\t/'|--bed grm.bed --cor sq.cor --makecor|INVL_CORFILE_LESSSZSAMP;[3]th line;in [sq.cor]|
1|line 3 sq.cor 's/$/\t0.5/'|--bed grm.bed --cor sq.cor --makecor|INVL_CORFILE_MORESZSAMP;[3]th line;in [sq.cor]|
1|line 3 sq.cor 's/^[^\t]*\t/abc\t/'|--bed grm.bed --cor sq.cor --makecor|Value [abc] in column [1] of line [3] in alternative correlation file [sq.cor] is not a number|
# Header faults, and an empty file. Fault prevented: these refusals named no
# file
1|line 1 sq.cor 's/S3/SX/'|--bed grm.bed --cor sq.cor --makecor|Insufficient number of samples found[19] in alternative correlation matrix [sq.cor]|
1|line 1 sq.cor 's/S3/S2/'|--bed grm.bed --cor sq.cor --makecor|Duplicated key found in header of alternative correlation matrix [sq.cor]|
1|: > sq.cor|--bed grm.bed --cor sq.cor --makecor|in alternative correlation matrix [sq.cor]|
0|crlf sq.cor && nofinal sq.cor|--bed grm.bed --cor sq.cor --makecor||same res.alt.cor
1|line 3 pair.cor 's/\t[^\t]*$//'|--bed grm.bed --cor pair.cor --makecor|INVL_CORFORMAT;at line [3];in [pair.cor]|
1|line 3 pair.cor 's/\t[^\t]*$/\tabc/'|--bed grm.bed --cor pair.cor --makecor|at line [3];in [pair.cor]|
1|line 3 pair.cor 's/^S1\t/SX\t/'|--bed grm.bed --cor pair.cor --makecor|IID [SX or S0] in line [3] is not in the given dataset in [pair.cor]|
# A pair without a line. Fault prevented: the refusal named no file
1|line 3 pair.cor d|--bed grm.bed --cor pair.cor --makecor|Correlation for sampie pair [F0::S0] and [F1::S1] is lacked! (file [pair.cor])|
0|crlf pair.cor && nofinal pair.cor|--bed grm.bed --cor pair.cor --makecor||same res.alt.cor
# A file that gives a cell two values is refused naming the first line,
# cell or sample at fault. Fault prevented: an upper triangle alone was read
# as zeros off the diagonal, a lower triangle that differed from the upper one
# was read (and written back as alt.cor), the last of a pair's lines won, a
# sample listed twice in the GRM id file took two rows, and only the first
# rows of a GRM binary file longer than its id file were read; each changed
# estimated.maf without a word
1|awk -F'\t' -v OFS='\t' 'NR > 2 { for (i = 1; i < NR - 1; i++) $i = 0 } 1' sq.cor > x && mv x sq.cor|--bed grm.bed --cor sq.cor --freq blue|is not symmetric: value [0] in column [1] of line [3] (samples [S1] and [S0]) differs from value [;] in column [2] of line [2];[sq.cor]|[ ! -e res.estimated.maf ]
1|line 5 sq.cor 's/^\([^\t]*\t\)[^\t]*/\10.5/'|--bed grm.bed --cor sq.cor --makecor|Alternative correlation file [sq.cor] is not symmetric: value [0.5] in column [2] of line [5] (samples [S3] and [S1]) differs from value [;] in column [4] of line [3]|[ ! -e res.alt.cor ]
1|printf 'S0\tS1\t0.75\n' >> pair.cor|--bed grm.bed --cor pair.cor --freq blue|Line [212] of alternative correlation file [pair.cor] gives samples [S0] and [S1] the value [0.75], but an earlier line gave them [|[ ! -e res.estimated.maf ]
1|"$bin" --bed grm.bed --makecor --corgrm --out g 2>/dev/null && line 5 g.grm.id 's/.*/F1\tS1/'|--bed grm.bed --cor g.grm --freq blue|Sample [F1::S1] is listed twice in GRM id file [g.grm.id], at lines [2] and [5]|[ ! -e res.estimated.maf ]
1|"$bin" --bed grm.bed --makecor --corgrm --out g 2>/dev/null && cat g.grm.bin g.grm.bin > x && mv x g.grm.bin|--bed grm.bed --cor g.grm --freq blue|GRM file [g.grm.bin] holds more than the [210] values of the lower triangle of the [20] samples listed in [g.grm.id]|[ ! -e res.estimated.maf ]
# Triangles that agree to six significant digits are read as before (the
# lower one is what the estimate reads), and so is a pair given both ways
0|awk -F'\t' -v OFS='\t' 'NR > 1 { for (i = NR; i <= NF; i++) if ($i != "") $i = sprintf("%g", $i) } 1' sq.cor > x && mv x sq.cor|--bed grm.bed --cor sq.cor --freq blue||same res.estimated.maf
0|awk 'NR > 1 && $1 != $2 { print $2 "\t" $1 "\t" $3 }' pair.cor > x && cat x >> pair.cor|--bed grm.bed --cor pair.cor --makecor||same res.alt.cor
# Empty and blank lines are no rows, first ones included; messages give the
# file's own lines. Fault prevented: a blank line was refused as a row
# without values
0|lead sq.cor && blanks sq.cor|--bed grm.bed --cor sq.cor --makecor||same res.alt.cor
0|lead pair.cor && blanks pair.cor|--bed grm.bed --cor pair.cor --makecor||same res.alt.cor
0|"$bin" --bed grm.bed --makecor --corgrm --out g 2>/dev/null && lead g.grm.id && blanks g.grm.id|--bed grm.bed --cor g.grm --makecor|[20] samples are available in GRM file|
1|blanks sq.cor && line 7 sq.cor 's/\t[^\t]*\t$/\t/'|--bed grm.bed --cor sq.cor --makecor|INVL_CORFILE_LESSSZSAMP;[7]th line;in [sq.cor]|
1|blanks pair.cor && line 7 pair.cor 's/\t[^\t]*$//'|--bed grm.bed --cor pair.cor --makecor|INVL_CORFORMAT;at line [7];in [pair.cor]|
# ---- Relationship values that are not finite; --freq blue weights that cannot be normalised ----
# Fault prevented: nan, inf and 1e400 were read as relationships, and
# --freq blue wrote a table of -nan with exit status 0
1|line 3 sq.cor 's/^[^\t]*\t/nan\t/'|--bed grm.bed --cor sq.cor --makecor|Value [nan] in column [1] of line [3] in alternative correlation file [sq.cor] is not a finite number|
1|line 4 sq.cor 's/\t[^\t]*\t$/\t-inf\t/'|--bed grm.bed --cor sq.cor --freq blue|Value [-inf] in column [20] of line [4] in alternative correlation file [sq.cor] is not a finite number|
1|line 3 sq.cor 's/^[^\t]*\t/1e400\t/'|--bed grm.bed --cor sq.cor --freq blue|Value [1e400] in column [1] of line [3] in alternative correlation file [sq.cor] is not a finite number|
1|sed -i 1d sq.cor && line 1 sq.cor 's/^[^\t]*\t/1e400\t/'|--bed grm.bed --cor sq.cor --freq blue|Value [1e400] in column [1] of line [1] in alternative correlation file [sq.cor] is not a finite number|
1|line 3 pair.cor 's/\t[^\t]*$/\tinf/'|--bed grm.bed --cor pair.cor --freq blue|Value [inf] in column [3] of line [3] in alternative correlation file [pair.cor] is not a finite number|
1|"$bin" --bed grm.bed --makecor --corgrm --out g 2>/dev/null && printf '\x00\x00\xc0\x7f' > v && dd if=v of=g.grm.bin bs=1 seek=8 conv=notrunc 2>/dev/null|--bed grm.bed --cor g.grm --freq blue|Value [nan] in row [2] of GRM file [g.grm.bin] is not a finite number|
1|"$bin" --bed grm.bed --makecor --corepacts --out e 2>/dev/null && printf '\x00\x00\x00\x00\x00\x00\xf0\x7f' > v && dd if=v of=e.kin bs=1 seek=24 conv=notrunc 2>/dev/null|--bed grm.bed --cor e.kin --freq blue|Value [inf] in row [2] of EMMA_KIN file [e.kin] is not a finite number|
# Fault prevented: an all-zero matrix, or one whose inverse overflows
# (1e-310 on the diagonal), gave a table of -nan with exit status 0
1|sed -i -E '2,$s/[^\t]+/0/g' sq.cor|--bed grm.bed --cor sq.cor --freq blue|The sample weights from the inverse sample relatedness matrix sum to 0, so no allele frequency can be estimated from it|
1|awk -F'\t' -v OFS='\t' 'NR > 1 { for (i = 1; i <= NF; i++) if ($i != "") $i = i == NR - 1 ? "1e-310" : 0 } 1' sq.cor > x && mv x sq.cor|--bed grm.bed --cor sq.cor --freq blue|The sample weights from the inverse sample relatedness matrix are not all finite (their sum is [inf])|
# ---- Blank lines, NUL bytes, CR-only line ends ----
# A NUL byte is refused naming the file and the line, in every text input,
# plain or gzip, and through the pool's BIM parse (a NUL before the line
# feed). Fault prevented: a NUL ended the line silently (a BIM line lost its
# alleles and was read as four columns)
1|line 3 grm.bim 's/\t1020\t/\t1020\x00/'|--bed grm.bed --makebed|INVL_FILE_GENERAL;[BIM file] file [grm.bim] error : line [3] holds a NUL byte|[ ! -e res.bim ]
1|big_fileset 5000 && zero_bed 5000 && line 3000 grm.bim 's/$/\x00/'|--bed grm.bed --thread 4|[BIM file] file [grm.bim] error : line [3000] holds a NUL byte|
1|line 4 grm.fam 's/ 0 0 / 0\x000 /' && gzip grm.fam && mv grm.fam.gz grm.fam|--bed grm.bed|[FAM file] file [grm.fam] error : line [4] holds a NUL byte|
1|line 2 genes.txt 's/ v4 / v4\x00/'|--bed grm.bed --set genes.txt|[Gene definition] file [genes.txt] error : line [2] holds a NUL byte|
1|line 2 sv.txt 's/\t31\t/\t31\x00/'|--bed grm.bed --sampvar sv.txt --cname AGE|file [sv.txt] error : line [2] holds a NUL byte|
# CR-only line ends are refused saying so. Fault prevented: such a FAM was
# one sample ("BED size is larger than expected"), such a BIM an indel
# variant
1|cronly grm.fam|--bed grm.bed|[FAM file] file [grm.fam] error : line [1] holds a carriage return that no line feed follows: the file has CR-only line ends|
1|cronly grm.bim|--bed grm.bed|[BIM file] file [grm.bim] error : line [1] holds a carriage return that no line feed follows|
1|cronly genes.txt|--bed grm.bed --set genes.txt|[Gene definition] file [genes.txt] error : line [1] holds a carriage return|
# Empty and blank lines are skipped in gene files of every layout, first
# ones included, and never decide the layout; messages give the file's own
# line. Fault prevented: a blank line made a list file a duplicated gene
# ("Set identifier [..] is duplicated"), a blank first line made it a PLINK
# set file, and a blank gene-set line stopped the run ("incomplete data")
0|blanks genes.txt sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt --verbose|Given gene definition is list form;[2 gene-sets] loaded from [sets.txt];3 gene set loaded|same res.variant.map.res
0|lead genes.txt sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt --verbose|Given gene definition is list form;[2 gene-sets] loaded from [sets.txt];3 gene set loaded|same res.variant.map.res
0|paired genes.txt && lead genes.txt && blanks genes.txt|--bed grm.bed --set genes.txt --geneset sets.txt --verbose|Given gene-set is identified as paired form;3 gene set loaded|same res.variant.map.res
1|paired genes.txt && lead genes.txt && line 9 genes.txt 's/^G3/G1/'|--bed grm.bed --set genes.txt|Set identifier [G1] is duplicated [9] line (file [genes.txt])|
0|printf '\n \n' >> sets.txt && printf 'P3 G1\n' >> sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt|[3 gene-sets] loaded from [sets.txt]|
# A gene listed twice for a set counts once, with a note naming the line
0|blanks sets.txt && printf 'P3 G1 G3 G1\n' >> sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt|Gene [G1] is listed more than once in gene set [P3] (line [5] of [sets.txt]), counted once|
# PED sample lines: blank lines skipped anywhere, the lines numbered in the
# file. Fault prevented: a line of blanks stopped the run through the
# tokenizer, two empty lines in a row ended the samples there, and the
# refusals numbered the records
0|lead grm.ped && blanks grm.ped && sed -i '8{p;s/.*//;p;p}' grm.ped|--ped grm.ped --makebed|Data file loaded [20 sample(s)/310 variant(s)]|same res.bed res.bim res.fam
1|blanks grm.ped && line 5 grm.ped 's/ S3 / S1 /'|--ped grm.ped|Sample [F3:S1] have duplicated record in line [5] of [grm.ped]|
1|lead grm.ped && line 4 grm.ped 's/ S1 / S0 /'|--ped grm.ped|Sample [F1:S0] have duplicated record in line [4] of [grm.ped]|
1|blanks grm.ped && line 5 grm.ped 's/ [^ ]* [^ ]*$//'|--ped grm.ped|found [309/309] in line [5] of [grm.ped]|
# Sample-variable files: blank lines skipped, the messages numbered by the
# file's lines. Fault prevented: a blank line was refused, and the numbers
# left out the header
0|lead sv.txt && blanks sv.txt|--bed grm.bed --sampvar sv.txt --cname AGE,BMI --pname AGE --makecov --makepheno||same res.covar.mat res.pheno.mat
1|blanks sv.txt && line 5 sv.txt 's/\t[^\t]*$/\tabc/'|--bed grm.bed --sampvar sv.txt --pname BMI|Phenotype [BMI] have invalid value [abc];in [sv.txt] at line [5]|
# Weight, TPED, LGEN and --hmdrprior files: blank lines skipped, the
# messages numbered by the file's lines. Fault prevented: a blank line was
# refused ("Invalid line formatting", "incomplete data", "invalid data")
0|lead w.txt && blanks w.txt|--bed grm.bed --weight w.txt --makeweight||same res.weight.lst
1|blanks w.txt && line 5 w.txt 's/ [^ ]*$/ x/'|--bed grm.bed --weight w.txt --makeweight|Weight [x] of variant [v3] in line 5 of the weight file [w.txt] is not a number|
0|lead ref.tped && blanks ref.tped|--tped ref.tped --makebed|Data file loaded [17 sample(s)/60 variant(s)]|same res.bed res.bim res.fam
1|blanks ref.tped && line 5 ref.tped 's/ 0 / x /'|--tped ref.tped|[TPED] file [ref.tped] have invalid genetic distance [x] in line [5]|
1|blanks ref.tped && line 5 ref.tped 's/ [^ ]*$//'|--tped ref.tped|Unexpected end of line found at line [5] from input [ref.tped]|
0|lead ref.lgen && blanks ref.lgen|--lgen ref.lgen --makebed||same res.bed res.bim res.fam
1|blanks ref.lgen && line 5 ref.lgen 's/ A A$/ A/'|--lgen ref.lgen|[LGEN file] file [ref.lgen] have incomplete data in line [5]|
0|lead prior.txt && blanks prior.txt|--tped ref.tped --mdr --order 1 --hmdr 2 --hmdrprior prior.txt --seed 7||same res.hmdr.res
1|blanks prior.txt && line 4 prior.txt 's/ [^ ]*$//'|--tped ref.tped --mdr --order 1 --hmdr 2 --hmdrprior prior.txt|Line [4] in file [prior.txt] has no value after its [1] variant names|
# Carriage returns among the blanks that end a line read as a CR LF line
# end, in every text input (the pool's BIM parse too); one with text after
# it on its line is refused naming the file and the line. Fault prevented:
# "v0 1\r   " was refused as CR-only line ends
0|crblank grm.fam grm.bim|--bed grm.bed --makebed||same res.bed res.bim res.fam
0|big_fileset 5000 && zero_bed 5000 && "$bin" --bed grm.bed --thread 4 --makebed --out want >/dev/null 2>&1 && crblank grm.bim|--bed grm.bed --thread 4 --makebed||cmp res.bim want.bim && cmp res.bed want.bed
0|crblank grm.ped grm.map|--ped grm.ped --makebed||same res.bed res.bim res.fam
0|crblank ref.tped ref.tfam|--tped ref.tped --makebed||same res.bed res.bim res.fam
0|crblank ref.lgen ref.fam ref.map|--lgen ref.lgen --makebed||same res.bed res.bim res.fam
0|crblank sv.txt|--bed grm.bed --sampvar sv.txt --cname AGE,BMI --pname AGE --makecov --makepheno||same res.covar.mat res.pheno.mat
0|crblank genes.txt sets.txt|--bed grm.bed --set genes.txt --geneset sets.txt --verbose|[2 gene-sets] loaded from [sets.txt];3 gene set loaded|same res.variant.map.res
0|crblank sq.cor|--bed grm.bed --cor sq.cor --makecor||same res.alt.cor
0|crblank pair.cor|--bed grm.bed --cor pair.cor --makecor||same res.alt.cor
0|crblank w.txt|--bed grm.bed --weight w.txt --makeweight||same res.weight.lst
0|crblank prior.txt|--tped ref.tped --mdr --order 1 --hmdr 2 --hmdrprior prior.txt --seed 7||same res.hmdr.res
1|line 3 grm.fam 's/ 0 0 / 0\r0 /'|--bed grm.bed|[FAM file] file [grm.fam] error : line [3] holds a carriage return with text after it before its line feed|
1|big_fileset 5000 && zero_bed 5000 && line 3000 grm.bim 's/ A C$/ A\r   C/'|--bed grm.bed --thread 4|[BIM file] file [grm.bim] error : line [3000] holds a carriage return with text after it|
1|line 2 w.txt 's/ /\r /'|--bed grm.bed --weight w.txt --makeweight|[Variant-wise weight file] file [w.txt] error : line [2] holds a carriage return with text after it|
# ---- Numbers beyond the double range; inputs checked before results ----
# A weight beyond the double range is refused naming the file and the line;
# below the range a number reads as 0, in weight and sample-variable files
# alike. Fault prevented: 1e400 was written to weight.lst as 1e+308, and
# 1e-400 read as 1e-308
1|awk '{ print $2, 1 }' grm.bim > w.txt && line 3 w.txt 's/ 1$/ 1e400/'|--bed grm.bed --weight w.txt --makeweight|Weight of variant [v2] have invalid value [1e400] in [w.txt] at line [3]|[ ! -e res.weight.lst ]
0|awk '{ print $2, 1 }' grm.bim > w.txt && line 3 w.txt 's/ 1$/ 1e-400/'|--bed grm.bed --weight w.txt --makeweight||awk '$2 == "v2" && $5 == "0"' res.weight.lst | grep -q .
0|line 3 sv.txt 's/\t[^\t]*$/\t1e-400/'|--bed grm.bed --sampvar sv.txt --pname BMI --makepheno||grep -qx 'F1	S1	0' res.pheno.mat
# The sample-variable file is read and checked before the first result file
# is written. Fault prevented: these runs stopped with a founders.maf that
# looked complete
1|:|--bed grm.bed --sampvar nosuch.cov --pname BMI --freq|Failed to open [Sample-wise variable file] file [nosuch.cov]|[ ! -e res.founders.maf ]
1|gzcut sv.txt 100|--bed grm.bed --sampvar sv.txt --cname AGE --freq|GZIP library error;while reading [sv.txt]|[ ! -e res.founders.maf ]
1|line 3 sv.txt 's/\t[^\t]*$/\tinf/'|--bed grm.bed --sampvar sv.txt --pname BMI --freq|Phenotype [BMI] have invalid value [inf]|[ ! -e res.founders.maf ]
# An input read once results were written: the banner names those files
1|awk '{ print $2, 1 }' grm.bim > w.txt && line 3 w.txt 's/ 1$/ x/'|--bed grm.bed --freq --weight w.txt|is not a number;Result files written before the stop (incomplete):;[res.founders.maf]|
TABLE
[ "$n" -gt 0 ] || fail "no row ran"
exit 0
