// LAPACK's time for the decomposition --freq blue makes of a relationship
// matrix, on the same machine:
//   lapack_time MATRIX THREADS
// MATRIX is a square text matrix as --makecor writes it (a header line of
// sample names, then one row per line). As the program does, the inverse
// is tried by Cholesky (dpotrf, dpotri); when the matrix is not positive
// definite, the pseudo-inverse from the eigendecomposition (dsyevd, the
// eigenvalues of magnitude below 3.67e-11 of the largest dropped, dsyrk
// for V diag(1/lambda) V'). Prints "seconds route rank row-sum-total" for
// the best of three runs; only the decomposition is timed, not the reading.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
void openblas_set_num_threads(int);
void dpotrf_(const char*, const int*, double*, const int*, int*);
void dpotri_(const char*, const int*, double*, const int*, int*);
void dsyevd_(const char*, const char*, const int*, double*, const int*, double*, double*, const int*,
	int*, const int*, int*);
void dsyrk_(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
	const double*, double*, const int*);
}

int main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: lapack_time MATRIX THREADS\n");
		return 2;
	}
	std::ifstream in(argv[1]);
	std::string line;
	std::getline(in, line);
	std::vector<double> A;
	size_t n = 0;
	while (std::getline(in, line)) {
		std::istringstream ss(line);
		double v;
		size_t c = 0;
		while (ss >> v) {
			A.push_back(v);
			c++;
		}
		if (!c) continue;
		if (n && c != n) {
			fprintf(stderr, "row of %zu values, %zu expected\n", c, n);
			return 1;
		}
		n = c;
	}
	if (!n || A.size() != n * n) {
		fprintf(stderr, "not a square matrix\n");
		return 1;
	}
	openblas_set_num_threads(atoi(argv[2]));
	const int N = (int)n;
	double best = 1e300, total = 0;
	const char* route = "";
	size_t rank = 0;
	for (int r = 0; r < 3; r++) {
		std::vector<double> B(A), out;
		auto t0 = std::chrono::steady_clock::now();
		int info = 0;
		dpotrf_("U", &N, B.data(), &N, &info);
		if (info == 0) {
			dpotri_("U", &N, B.data(), &N, &info);
			route = "dpotrf+dpotri";
			rank = n;
			out.swap(B);
		} else {
			B = A;
			std::vector<double> w(n);
			int lwork = -1, liwork = -1, iq = 0;
			double wq = 0;
			dsyevd_("V", "U", &N, B.data(), &N, w.data(), &wq, &lwork, &iq, &liwork, &info);
			lwork = (int)wq;
			liwork = iq;
			std::vector<double> work(lwork);
			std::vector<int> iwork(liwork);
			dsyevd_("V", "U", &N, B.data(), &N, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
			double mx = 0;
			for (double l : w) mx = std::max(mx, std::fabs(l));
			size_t neg = 0, pos = 0;
			while (neg < n && w[neg] < 0 && std::fabs(w[neg]) >= mx * 3.666852862501036e-11) neg++;
			while (pos < n - neg && w[n - 1 - pos] >= mx * 3.666852862501036e-11) pos++;
			for (size_t k = 0; k < n; k++) {
				if (k >= neg && k < n - pos) continue;
				double s = std::sqrt(1.0 / std::fabs(w[k]));
				for (size_t i = 0; i < n; i++) B[k * n + i] *= s;
			}
			out.assign(n * n, 0.0);
			const int kp = (int)pos, kn = (int)neg;
			const double one = 1, mone = -1, zero = 0;
			if (kp) dsyrk_("U", "N", &N, &kp, &one, B.data() + (n - pos) * n, &N, &zero, out.data(), &N);
			if (kn) dsyrk_("U", "N", &N, &kn, &mone, B.data(), &N, &one, out.data(), &N);
			route = "dsyevd+dsyrk";
			rank = pos + neg;
		}
		double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (secs < best) best = secs;
		total = 0;
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				total += out[i <= j ? j * n + i : i * n + j];
	}
	printf("%.3f %s %zu %.6g\n", best, route, rank, total);
	return 0;
}
