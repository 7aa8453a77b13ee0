#!/usr/bin/python3
# Reference allele frequencies of --freq blue for the inputs of
# tests/e2e/blue_routes.sh, made once with
#
#     /usr/bin/python3 tests/data/ref/make_blue_ref.py tests/data/ref
#
# (run from the repository root) with NumPy 1.24.2; the tests only read the
# text file and never need NumPy.
#
# Each case's inputs come from tests/data/blue/make_data.py. The weights are
# the row sums w of the eigen pseudo-inverse of the relationship matrix S
# (numpy.linalg.eigh; eigenvalues whose magnitude is below
# 3.666852862501036e-11 times the largest are dropped), and pHat of a variant
# is w.x / sum(w) / 2, x the samples' allele counts.
#
# blue_pinv.txt: per case a line "case <name> <variants>", then one pHat per
# line, repr (shortest round-trip form).
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blue"))
import make_data  # noqa: E402

TOL = 3.666852862501036e-11
# name, kind, samples, variants
CASES = [
	("full240", "full", 240, 120),
	("low240", "low", 240, 120),
	("ind240", "ind", 240, 120),
	("dup10", "dup", 10, 30),
	("dup199", "dup", 199, 30),
	("dup200", "dup", 200, 30),
	("dup1000", "dup", 1000, 30),
	("ones50", "ones", 50, 30),
	("ones150", "ones", 150, 30),
	("ones250", "ones", 250, 30),
]


def read_bed(path, n, m):
	data = open(path, "rb").read()[3:]
	per = (n + 3) // 4
	back = {0: 0, 2: 1, 3: 2}
	X = np.zeros((m, n))
	for j in range(m):
		row = data[j * per:(j + 1) * per]
		for i in range(n):
			X[j, i] = back[(row[i // 4] >> (2 * (i % 4))) & 3]
	return X


def read_cor(path):
	with open(path) as f:
		f.readline()
		return np.array([[float(v) for v in line.split()] for line in f])


def phat(folder, name, kind, n, m):
	make_data.make(folder, name, kind, n, m)
	S = read_cor(os.path.join(folder, name + ".cor"))
	X = read_bed(os.path.join(folder, name + ".bed"), n, m)
	lam, V = np.linalg.eigh(S)
	keep = np.abs(lam) >= TOL * np.max(np.abs(lam))
	P = (V[:, keep] / lam[keep]) @ V[:, keep].T
	w = P.sum(axis=1)
	return X @ w / w.sum() / 2


def main(out):
	import tempfile
	with tempfile.TemporaryDirectory() as tmp, open(os.path.join(out, "blue_pinv.txt"), "w") as f:
		f.write("# pHat of --freq blue from the eigen pseudo-inverse (make_blue_ref.py)\n")
		for name, kind, n, m in CASES:
			f.write("case %s %d\n" % (name, m))
			for v in phat(tmp, name, kind, n, m):
				f.write(repr(float(v)) + "\n")


if __name__ == "__main__":
	main(sys.argv[1] if len(sys.argv) > 1 else ".")
