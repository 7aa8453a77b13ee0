// The dense products and solves of one iteration of the pathway fit, done
// by OpenBLAS/LAPACK on one thread on the shapes of a run: the references
// bench/pathway/run.sh sets beside the fit's own time per iteration.
//   bench_pathway_iter SAMPLES DISTINCT_ROWS SIZES_FILE
// SIZES_FILE holds the gene-row count of every component, one a line (1 for
// a covariate). Random data of those shapes (C the D x D cross-products of
// the distinct rows, V the K x D products V_l = C u_l, X the D x N rows).
// Prints two times per iteration (each the best of 5), or NA without
// OpenBLAS:
//
//   cached: the reference as first written. Per iteration: E = sum_l beta_l
//   V_l (dgemv K x D); every component k of n rows: the solve of order n
//   (dposv), the new V_k = C u_k (dgemv n x D), E's update (daxpy D);
//   pathway step: u_k' V_l for l <= k (dgemv n x (k + 1)), the solve of
//   order K + 1 (dposv), the new predictor X' u and X z of the new working
//   response (two dgemv D x N). The rows each product needs are copied into
//   one small block just before it, outside the timed part, so every
//   product reads a block that is already in cache: it measures the
//   arithmetic of the iteration, not its reading of memory.
//
//   faithful: the products and solves the fit's iteration does now (one
//   Gaussian phenotype: the working response is y, so X' u and X z are no
//   longer part of an iteration), each reading its own distinct data as the
//   fit must. Every component's rows of C are laid out once, at set-up, in
//   a block of their own (all of them together are sum n_k x D doubles, far
//   beyond the caches), so each component's dgemv streams its n rows from
//   memory, as the fit does (its C, D x D, is itself beyond the caches, and
//   a gene's row comes back from memory at each of its pathways, but for the
//   few still cached from a recent one); likewise the entries
//   of V each pathway-step product reads lie in a block per component. Per
//   iteration: E = sum_l beta_l V_l (dgemv K x D); every component k: the
//   solve of order n (dposv), E -= beta_k V_k (daxpy), V_k = C u_k (dgemv n
//   x D on its own block), E += beta_k V_k (daxpy); pathway step: u_k' V_l
//   for l <= k (dgemv n x (k + 1) on its own block), the solve of order K +
//   1 (dposv). Nothing is copied inside the timed part.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#ifdef VESTRAL_HAVE_OPENBLAS
#include <cblas.h>
extern "C" void dposv_(const char* uplo, const int* n, const int* nrhs, double* a,
	const int* lda, double* b, const int* ldb, int* info);
extern "C" void openblas_set_num_threads(int);
#endif

int main(int argc, char** argv)
{
	if (argc == 1) {
		std::puts("bench_pathway_iter: takes the shapes of a run (bench/pathway/run.sh runs it)");
		return 0;
	}
	if (argc != 4) {
		std::fprintf(stderr, "usage: %s SAMPLES DISTINCT_ROWS SIZES_FILE\n", argv[0]);
		return 2;
	}
#ifndef VESTRAL_HAVE_OPENBLAS
	std::puts("NA NA");
	return 0;
#else
	openblas_set_num_threads(1);
	const int N = std::atoi(argv[1]), D = std::atoi(argv[2]);
	std::vector<int> Na_size;
	{
		std::ifstream X_in(argv[3]);
		int n;
		while (X_in >> n)
			Na_size.push_back(n);
	}
	const int K = (int)Na_size.size();
	int N_max = K + 1;
	for (int n : Na_size)
		N_max = std::max(N_max, n);
	std::mt19937 X_rng(7);
	std::uniform_real_distribution<double> X_u(-1.0, 1.0);
	auto fill = [&](std::vector<double>& v) {
		for (double& x : v) x = X_u(X_rng);
	};
	// Row-major: X (D x N), C (D x D), component rows drawn from the
	// distinct rows
	std::vector<double> X((size_t)D * N), C((size_t)D * D);
	fill(X);
	fill(C);
	std::vector<std::vector<int> > Na_rows(K);
	for (int k = 0; k < K; k++)
		for (int q = 0; q < Na_size[k]; q++)
			Na_rows[k].push_back((int)(X_rng() % (unsigned)D));
	std::vector<double> Xk((size_t)N_max * std::max(std::max(N, D), K)), A((size_t)N_max * N_max),
		Ab(A.size());
	std::vector<double> eta(N), z(N), c(N_max), beta(K + 1), V((size_t)K * D), g(N_max);
	std::vector<double> E(D), u(D);
	fill(z);
	fill(beta);
	fill(u);
	fill(V);
	// A positive-definite system of order n: n I plus a small symmetric part
	std::vector<double> S((size_t)N_max * N_max);
	for (int a = 0; a < N_max; a++)
		for (int b = 0; b <= a; b++)
			S[(size_t)a * N_max + b] = S[(size_t)b * N_max + a] = a == b ? N_max : 0.01 * X_u(X_rng);
	auto solve = [&](int n) {
		for (int a = 0; a < n; a++)
			std::copy(S.begin() + (size_t)a * N_max, S.begin() + (size_t)a * N_max + n,
				Ab.begin() + (size_t)a * n);
		int one = 1, info = 0;
		dposv_("L", &n, &one, Ab.data(), &n, c.data(), &n, &info);
	};

	// cached: the component's block copied (untimed) just before its product
	double R_cached = 1e300;
	for (int rep = 0; rep < 5; rep++) {
		double R_copy = 0.0;  // gathering rows into blocks, not counted
		auto t0 = std::chrono::steady_clock::now();
		cblas_dgemv(CblasRowMajor, CblasTrans, K, D, 1.0, V.data(), D, beta.data() + 1, 1, 0.0,
			E.data(), 1);
		for (int k = 0; k < K; k++) {
			const int n = Na_size[k];
			solve(n);
			auto t_copy = std::chrono::steady_clock::now();
			for (int q = 0; q < n; q++)
				std::copy(C.begin() + (size_t)Na_rows[k][q] * D,
					C.begin() + (size_t)(Na_rows[k][q] + 1) * D, Xk.begin() + (size_t)q * D);
			R_copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t_copy).count();
			cblas_dgemv(CblasRowMajor, CblasTrans, n, D, 1.0, Xk.data(), D, c.data(), 1, 0.0,
				V.data() + (size_t)k * D, 1);
			cblas_daxpy(D, beta[k + 1], V.data() + (size_t)k * D, 1, E.data(), 1);
		}
		for (int k = 0; k < K; k++) {
			const int n = Na_size[k];
			auto t_copy = std::chrono::steady_clock::now();
			for (int q = 0; q < n; q++)
				for (int l = 0; l <= k; l++)
					Xk[(size_t)q * K + l] = V[(size_t)l * D + Na_rows[k][q]];
			R_copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t_copy).count();
			cblas_dgemv(CblasRowMajor, CblasTrans, n, k + 1, 1.0, Xk.data(), K, c.data(), 1, 0.0,
				g.data(), 1);
		}
		solve(K + 1);
		cblas_dgemv(CblasRowMajor, CblasTrans, D, N, 1.0, X.data(), N, u.data(), 1, 0.0,
			eta.data(), 1);
		cblas_dgemv(CblasRowMajor, CblasNoTrans, D, N, 1.0, X.data(), N, z.data(), 1, 0.0,
			E.data(), 1);
		std::chrono::duration<double> X_d = std::chrono::steady_clock::now() - t0;
		R_cached = std::min(R_cached, X_d.count() - R_copy);
		// keep the values bounded between repetitions
		fill(V);
	}

	// faithful: every component's rows of C, and every pathway-step block of
	// V entries, in memory of their own, laid out once
	std::vector<size_t> Na_rowOff(K + 1, 0), Na_pathOff(K + 1, 0);
	for (int k = 0; k < K; k++) {
		Na_rowOff[k + 1] = Na_rowOff[k] + (size_t)Na_size[k] * D;
		Na_pathOff[k + 1] = Na_pathOff[k] + (size_t)Na_size[k] * (k + 1);
	}
	std::vector<double> Ra_compRows(Na_rowOff[K]), Ra_pathRows(Na_pathOff[K]);
	for (int k = 0; k < K; k++) {
		for (int q = 0; q < Na_size[k]; q++) {
			std::copy(C.begin() + (size_t)Na_rows[k][q] * D,
				C.begin() + (size_t)(Na_rows[k][q] + 1) * D,
				Ra_compRows.begin() + Na_rowOff[k] + (size_t)q * D);
			for (int l = 0; l <= k; l++)
				Ra_pathRows[Na_pathOff[k] + (size_t)q * (k + 1) + l] =
					V[(size_t)l * D + Na_rows[k][q]];
		}
	}
	double R_faithful = 1e300;
	for (int rep = 0; rep < 5; rep++) {
		fill(c);
		auto t0 = std::chrono::steady_clock::now();
		cblas_dgemv(CblasRowMajor, CblasTrans, K, D, 1.0, V.data(), D, beta.data() + 1, 1, 0.0,
			E.data(), 1);
		for (int k = 0; k < K; k++) {
			const int n = Na_size[k];
			solve(n);
			double* Ra_vk = V.data() + (size_t)k * D;
			cblas_daxpy(D, -beta[k + 1], Ra_vk, 1, E.data(), 1);
			cblas_dgemv(CblasRowMajor, CblasTrans, n, D, 1.0, Ra_compRows.data() + Na_rowOff[k], D,
				c.data(), 1, 0.0, Ra_vk, 1);
			cblas_daxpy(D, beta[k + 1], Ra_vk, 1, E.data(), 1);
		}
		for (int k = 0; k < K; k++)
			cblas_dgemv(CblasRowMajor, CblasTrans, Na_size[k], k + 1, 1.0,
				Ra_pathRows.data() + Na_pathOff[k], k + 1, c.data(), 1, 0.0, g.data(), 1);
		solve(K + 1);
		std::chrono::duration<double> X_d = std::chrono::steady_clock::now() - t0;
		R_faithful = std::min(R_faithful, X_d.count());
		fill(V);
	}
	std::printf("%.6g %.6g\n", R_cached, R_faithful);
	return 0;
#endif
}
