// Reference matrices and plain-loop arithmetic shared by the matrix tests.
#ifndef __VESTRAL_TESTS_MATREF_H__
#define __VESTRAL_TESTS_MATREF_H__

#include <string>
#include <vector>

namespace matref {

typedef std::vector<std::vector<double>> Mat;

// Deterministic values in [-10, 10) with fractional parts, so that products
// round.
double val(unsigned seed);
// r x c matrix of val() entries.
Mat dense(unsigned r, unsigned c, unsigned seed);
Mat ident(unsigned n);
// A B with long double accumulation.
Mat mul(const Mat& A, const Mat& B);
Mat tr(const Mat& A);

// Tridiagonal 2, -1: inverse min(i, j) (n + 1 - max(i, j)) / (n + 1) with
// 1-based indices, determinant n + 1; eigenvalues 2 - 2 cos(k pi / (n + 1)),
// eigenvectors sin(j k pi / (n + 1)).
Mat laplacian(unsigned n);
Mat laplacianInv(unsigned n);

// New aligned raw copies: the full matrix, or the lower triangle of a square.
double** rawFull(const Mat& M);
double** rawLower(const Mat& M);
// The leading r x c block of raw rows.
Mat fromRaw(const double* const* M, unsigned r, unsigned c);

// Element-wise |got - want| <= tol (1 + |want|), same shapes.
void expectNear(const Mat& got, const Mat& want, double tol, const std::string& what);

} // namespace matref

#endif
