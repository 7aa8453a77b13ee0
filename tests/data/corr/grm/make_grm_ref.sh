#!/usr/bin/env bash
# Reference relationship matrix of grm.bed/bim/fam from plink1.9, run once:
#   bash make_grm_ref.sh <vestral binary>
# The variant set and the frequencies are the program's own: founders'
# frequencies with its pseudo-counts, p = (A + 0.5) / (N + 1) for the BIM's
# first allele (A copies among N founder alleles), inside the default
# relationship range, autosomes only (from the --verbose inclusion list).
# The diagonal is 1 + the mean of the per-variant inbreeding terms
# (x^2 - (1 + 2p) x + 2p^2) / (2p (1 - p)) ("ibc3").
set -eu
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin" --bed "$here/grm" --freq blue --verbose --out v >/dev/null 2>&1
awk '$4 == 1 { print $1 }' v.cor.inclusion.variant > incl.txt
plink1.9 --bfile "$here/grm" --freq --out pf >/dev/null
{ echo "CHR SNP A1 A2 MAF NCHROBS"
  awk 'NR > 1 { a = int($5 * $6 + 0.5); printf "%s %s %s %s %.15g %d\n", $1, $2, $3, $4,
    (a + 0.5) / ($6 + 1), $6 }' pf.frq; } > ours.frq
plink1.9 --bfile "$here/grm" --read-freq ours.frq --extract incl.txt --make-rel square bin ibc3 \
  --out pr >/dev/null
python3 - "$here/grm.plink.rel" <<'PY'
import struct, sys
n = 20
vals = struct.unpack("<%dd" % (n * n), open("pr.rel.bin", "rb").read())
with open(sys.argv[1], "w") as f:
    for i in range(n):
        f.write("\t".join("%.17g" % vals[i * n + j] for j in range(n)) + "\n")
PY
