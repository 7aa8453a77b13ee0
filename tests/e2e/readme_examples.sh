#!/usr/bin/env bash
# The README's examples, run as written: every indented command of README.md
# that begins with "vestral --" (after any VAR=value settings), continuation
# lines joined, runs from its own folder beside example/data with "vestral"
# found on the PATH as the built binary. Each ends with status 0, prints no
# halt and no deprecated-option warning, prints plain text (no escape
# sequence, no carriage return, a message a line) as its output goes to a
# file, and writes the files the README names
# for it (the table below; an example without a row, or a row without an
# example, fails, so the two stay in step). The vector-path example gives the
# same matrix as the plain one on every path, and example/run.sh (make
# example) runs the same way.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
root=$(realpath "$data/../..")
readme=$root/README.md
example=$root/example
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

mkdir "$work/bin"
ln -s "$bin" "$work/bin/vestral"
export PATH="$work/bin:$PATH"

# fragment of the command | files it writes, as the README names them
expected=(
	"--freq all --hwe all --miss|res.log res.all.maf res.sample.maf res.all.hwe res.sample.miss.lst res.variant.miss.lst res.family.miss.lst"
	"--vestral --cv 5|res.vestral.opti.res res.vestral.pathway.res res.vestral.gene.res res.vestral.pathway.coef.txt res.vestral.gene.coef.txt"
	"--makecor --thread 8|res.empi.cor"
	"--mdr --order 2|res.mdr.res"
	"VESTRAL_SIMD=sse2|res.empi.cor"
)

# The commands, one a line
awk '
	cont { l = $0; sub(/^ +/, "", l); cmd = cmd " " l }
	!cont {
		if ($0 !~ /^    ([A-Za-z_][A-Za-z0-9_]*=[^ ]* )*vestral --/) next
		cmd = substr($0, 5)
	}
	{
		if (cmd ~ /\\$/) { sub(/ *\\$/, "", cmd); cont = 1; next }
		cont = 0; print cmd
	}' "$readme" > "$work/commands"
n=$(wc -l < "$work/commands")
[ "$n" -ge ${#expected[@]} ] || fail "only $n example command(s) found in README.md"

declare -A used
i=0
while IFS= read -r cmd; do
	i=$((i + 1))
	row=""
	for e in "${expected[@]}"; do
		if [[ "$cmd" == *"${e%%|*}"* ]]; then
			[ -z "$row" ] || fail "README example '$cmd' matches two rows of the table"
			row=$e
		fi
	done
	[ -n "$row" ] || fail "README example '$cmd' has no row in the table of this test"
	used["${row%%|*}"]=1
	dir=$work/ex$i
	mkdir "$dir"
	ln -s "$example/data" "$dir/data"
	(cd "$dir" && eval "$cmd") > "$dir/out" 2>&1; rc=$?
	plain "$dir/out" > "$dir/shown"
	[ $rc -eq 0 ] || { tail -20 "$dir/shown" >&2; fail "'$cmd' exit status $rc"; }
	! grep -q "HALTED" "$dir/shown" || fail "'$cmd' halted"
	! grep -qi "deprecated" "$dir/shown" || fail "'$cmd' uses a deprecated option"
	# Sent to a file, standard error is plain text, a message a line
	! grep -q $'[\x1b\r]' "$dir/out" || fail "'$cmd': escape sequence or carriage return"
	! grep -nE '[^ ]\[[A-Za-z_][A-Za-z0-9_:]*\] ' "$dir/out" >&2 ||
		fail "'$cmd': two messages on a line"
	for f in ${row#*|}; do
		[ -s "$dir/$f" ] || fail "'$cmd' did not write $f"
	done
	echo "$cmd" > "$dir/cmd"
done < "$work/commands"
for e in "${expected[@]}"; do
	[ -n "${used["${e%%|*}"]:-}" ] || fail "no README example matches '${e%%|*}'"
done

# Diagnostics: the narrowed vector paths write the matrix of the plain run
plainDir=$(grep -l -- "--makecor --thread 8" "$work"/ex*/cmd | head -1)
plainDir=${plainDir%/cmd}
simdCmd=$(grep -- "VESTRAL_SIMD=sse2" "$work/commands")
for level in sse2 avx2 avx512; do
	dir=$work/simd_$level
	mkdir "$dir"
	ln -s "$example/data" "$dir/data"
	(cd "$dir" && eval "${simdCmd/VESTRAL_SIMD=sse2/VESTRAL_SIMD=$level}") > /dev/null 2>&1 ||
		fail "VESTRAL_SIMD=$level run failed"
	cmp -s "$plainDir/res.empi.cor" "$dir/res.empi.cor" ||
		fail "VESTRAL_SIMD=$level writes another matrix than the plain run"
done

# make example: example/run.sh on a copy of the folder
cp -r "$example" "$work/copy"
bash "$work/copy/run.sh" "$bin" > "$work/run.out" 2>&1; rc=$?
plain "$work/run.out" > "$work/run.shown"
[ $rc -eq 0 ] || { tail -20 "$work/run.shown" >&2; fail "example/run.sh exit status $rc"; }
! grep -qi "deprecated" "$work/run.shown" || fail "example/run.sh uses a deprecated option"
for f in example_run.founders.maf example_run.all.hwe example_run.sample.miss.lst \
	example_pathway.vestral.pathway.res example_pathway.vestral.gene.res; do
	[ -s "$work/copy/$f" ] || fail "example/run.sh did not write $f"
done
echo "PASS"
