#!/usr/bin/python3
# Generator of the reference fixtures in this folder. They were made once with
#
#     /usr/bin/python3 tests/data/ref/make_ref.py tests/data/ref
#
# (run from the repository root) with NumPy 1.24.2; the tests only read the
# text files and never need NumPy.
#
# Every file holds named blocks, each a header line "name rows cols" followed
# by rows lines of cols values written with repr (shortest round-trip form,
# so every double is exact; whole numbers without the ".0"). Lines starting with '#' are comments.
#
#   sym_inv_<n>.txt  symmetric positive-definite input "A", its inverse "inv"
#                    and "slogdet" (1 x 2: sign, log|det|)
#   eigh_<n>.txt     symmetric (indefinite) input "A", the eigenvalues
#                    "values" (1 x n, ascending) and the eigenvectors
#                    "vectors" (n x n, eigenvector k in ROW k)
#   svd_<name>.txt   input "A" (r x c), the singular values "sv" (1 x
#                    min(r, c), descending) and the pseudo-inverse "pinv"
#                    (c x r)
#
# Inputs come from numpy.random.default_rng with fixed seeds. The larger
# inputs have small integer entries so that they are exact in few characters.
import os
import sys

import numpy as np


def num(x):
	x = float(x)
	if x.is_integer() and abs(x) < 2**53:
		return "%d" % x
	return repr(x)


def block(out, name, M):
	M = np.atleast_2d(np.asarray(M, dtype=float))
	out.write("%s %d %d\n" % (name, M.shape[0], M.shape[1]))
	for row in M:
		out.write(" ".join(num(x) for x in row) + "\n")


def write(folder, fname, comment, blocks):
	with open(os.path.join(folder, fname), "w") as out:
		out.write("# %s\n" % comment)
		for name, M in blocks:
			block(out, name, M)


def spd(n, seed):
	rng = np.random.default_rng(seed)
	if n <= 7:
		B = rng.standard_normal((n, n))
	else:
		B = rng.integers(-3, 4, size=(n, n)).astype(float)
	return B @ B.T + n * np.eye(n)


def symmetric(n, seed):
	rng = np.random.default_rng(seed)
	if n <= 10:
		B = rng.standard_normal((n, n))
		return (B + B.T) / 2
	B = np.tril(rng.integers(-9, 10, size=(n, n)).astype(float))
	return B + np.tril(B, -1).T


def main(folder):
	for n in (1, 2, 3, 4, 7, 50):
		A = spd(n, 100 + n)
		sign, logabs = np.linalg.slogdet(A)
		write(folder, "sym_inv_%d.txt" % n, "symmetric positive-definite, n = %d" % n,
			[("A", A), ("inv", np.linalg.inv(A)), ("slogdet", [sign, logabs])])

	for n in (1, 2, 3, 10, 100):
		A = symmetric(n, 200 + n)
		w, V = np.linalg.eigh(A)
		write(folder, "eigh_%d.txt" % n, "symmetric eigendecomposition, n = %d" % n,
			[("A", A), ("values", w), ("vectors", V.T)])

	rng = np.random.default_rng(300)
	cases = [
		("square_4", "square 4 x 4", rng.standard_normal((4, 4))),
		("square_12", "square 12 x 12", rng.standard_normal((12, 12))),
		("tall_9x5", "tall 9 x 5", rng.standard_normal((9, 5))),
		("wide_4x7", "wide 4 x 7", rng.standard_normal((4, 7))),
		("rank3_8", "8 x 8 of rank 3 (integer product of 8 x 3 and 3 x 8)",
			(rng.integers(-4, 5, size=(8, 3)) @ rng.integers(-4, 5, size=(3, 8))).astype(float)),
	]
	for name, comment, A in cases:
		write(folder, "svd_%s.txt" % name, comment,
			[("A", A), ("sv", np.linalg.svd(A, compute_uv=False)), ("pinv", np.linalg.pinv(A))])


if __name__ == "__main__":
	main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
