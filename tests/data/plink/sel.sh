#!/bin/bash
# Selections on dummy.* with plink1.9; each writes the kept samples and
# variants (sel_<name>.fam/.bim) that the tests compare as sets.
set -e
cd "$(dirname "$0")"
P=plink1.9
printf 'F1 per2\nper7 per7\nper11 per11\n' > sel_list.txt
printf '2 5000 14000 r1\nX 17000 21000 r2\n' > sel_range.txt
$P --bfile dummy --remove sel_list.txt --make-just-fam --make-just-bim --out sel_remsamp >/dev/null
$P --bfile dummy --keep sel_list.txt --make-just-fam --make-just-bim --out sel_selsamp >/dev/null
$P --bfile dummy --chr 2,X,MT --make-just-fam --make-just-bim --out sel_chr >/dev/null
$P --bfile dummy --extract range sel_range.txt --make-just-fam --make-just-bim --out sel_incrange >/dev/null
$P --bfile dummy --autosome --make-just-fam --make-just-bim --out sel_autoonly >/dev/null
rm -f *.log *.nosex *.hh
