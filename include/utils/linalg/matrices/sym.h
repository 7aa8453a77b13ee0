// The symmetric matrix: an n x n symmetric matrix of doubles stored as its
// lower triangle only. Row i holds the i + 1 values S[i][0..i], each row its
// own 16-byte-aligned block; element (i, j) with j > i is read as S[j][i].
// Every operation reads and writes the lower triangle only. An empty matrix
// has n = 0 and no rows. The kind tag is always MATTYPE_SYM.
//
// Ownership of the rows:
//  - rows the class allocates itself are always owned (borrowed flag 0) and
//    released with deallocMatrix(rows, n, (void*)1) by the destructor, rem()
//    and every re-initialisation except the two adopting ones that say they
//    do not free;
//  - rows handed in by a caller are owned or borrowed as the caller says; a
//    borrowed set is never released here;
//  - a move (constructor or assignment) hands the rows over together with
//    the source's flag; the source is marked borrowed and may afterwards
//    only be re-initialised or destroyed;
//  - the copy constructor and the copy assignment make deep copies.
//
// Inversion (inv and its variants): closed forms for n = 1 and 2, Cholesky
// for larger n; a matrix that is not positive definite is inverted through
// the pseudo-inverse of its singular value decomposition, and that fallback
// switches --ginv on for the rest of the run (utils/linalg/matrix_inv.h,
// switchGinvOn / isGinvOn). Inside an xLapackScope (the sample-by-sample
// inversions, utils/linalg/lapack.h) "positive definite" is relative, on
// both the own and the library route: every squared Cholesky pivot above
// 3.666852862501036e-11 times the largest diagonal element (for n = 2: the
// determinant above that fraction of the larger eigenvalue squared); outside
// it any positive pivot (any non-zero determinant) will do. When the SVD
// ends in NaN or does not converge on a finite matrix, the pseudo-inverse
// comes from the eigendecomposition (tred2, tqli) with the same threshold.
// The inversions are safe to run on several pool threads at once, each on
// its own matrices.
//
// A matrix object is used by one thread at a time; several threads may read
// the same object while nobody changes it.
//
// Overload note: cSymMatrix(unsigned, char) and cSymMatrix(double, unsigned)
// both take two numbers; pass an unsigned size (or a double value) so the
// intended one is chosen (cSymMatrix(3, 0) with two int literals does not
// compile). Likewise inv(double*, char*, char) and inv(double**, double*,
// unsigned) both take two pointers: pass typed pointers (or call inv()).
#ifndef __KALDEN_UTILS_MATRICES_SYM_H__
#define __KALDEN_UTILS_MATRICES_SYM_H__

#include <string>
#include <vector>

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;
class cDiagMatrix;
class cBlkMatrix;
class cIdtMatrix;

class cSymMatrix : public cMatrix {
	char B_borrowed;  // 0: the rows are owned; non-zero: borrowed, never freed here

	// Frees the rows when owned; data null, size 0.
	void _release();
	// New heap matrix owning the given rows.
	static cSymMatrix* _adopt(double** rows, unsigned n);
public:
	/* Construction */

	// Empty: n = 0, no rows.
	cSymMatrix();
	// n x n zeros; with random every stored element is (rand() % 1000) - 500.
	cSymMatrix(unsigned n, char random);
	// Adopts the lower-triangle rows without copying (borrowed when the flag
	// is set); null rows give n x n owned zeros.
	cSymMatrix(double** rows, unsigned n, char borrowed);
	// Every stored element value; a NaN value gives zeros.
	cSymMatrix(double value, unsigned n);
	// Every off-diagonal element off (NaN: zeros), every diagonal one diag.
	cSymMatrix(double diag, double off, unsigned n);
	// Owned copy of a packed lower triangle: row 0's value, then row 1's two
	// values, ..., n(n+1)/2 doubles.
	cSymMatrix(const double* packed, unsigned n);
	// Takes over the other's rows, size and flag; the other is marked borrowed.
	cSymMatrix(cSymMatrix&& other);
	// Deep copy (owned rows).
	cSymMatrix(const cSymMatrix& other);
	~cSymMatrix() override;

	/* Re-initialisation (all keep the kind tag) */

	// Frees the rows held when owned; stores the borrowed flag; adopts rows
	// when given, else allocates n x n rows, zeros when fill is NaN, else
	// every stored element fill; with random every stored element is then
	// replaced by (rand() % 1000) - 500.
	void init(double** rows, double fill, unsigned n, char random, char borrowed);
	// The same general re-initialisation with the arguments in the order
	// (rows, n, random, borrowed, fill).
	void init(double** rows, unsigned n, char random, char borrowed, double fill);
	// n x n zeros (the old rows released when owned).
	void init(unsigned n);
	// Adopts the rows as owned, without copying and without freeing what the
	// object held.
	void init(double** rows, unsigned n);
	// Owned copy of a packed lower triangle, without freeing what the object
	// held.
	void init(const double* packed, unsigned n);
	// Deep copy of other (the old rows released when owned).
	void init(const cSymMatrix& other);

	// Non-zero when the rows are borrowed.
	char isBorrowed() const { return B_borrowed; }
	unsigned size() const { return N_row; }

	/* Virtual operations, in the fixed slot order */

	// Sum of all n^2 elements (off-diagonal values count twice).
	double sum() const override;
	bool sym() const override { return true; }
	void rem() override;
	// inv(nullptr, nullptr, 0).
	cSymMatrix* inv() const override;
	// Row sums of the represented matrix, times scale unless it is NaN;
	// total receives the unscaled grand sum.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// The same values as sumR.
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// Written as the full n x n square (exportSymMat).
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap matrices: every stored element minus, plus, times x.
	cSymMatrix* operator-(double x) const override;
	cSymMatrix* operator+(double x) const override;
	cSymMatrix* operator*(double x) const override;
	// S v; v's size must be n, else MATERR_DIM.
	cVector operator*(const cVector& v) const override;
	// In place: x added to every diagonal element.
	cSymMatrix& addDiag(double x) override;
	// Stops the run: "USE_R is required".
	void setR(const char* name) override;
	double tr() const override;
	cVector diag() const override;
	// New heap deep copy.
	cSymMatrix* clone() const override;
	// New heap symmetric square root (eigen-based; negative eigenvalues
	// count as 0).
	cSymMatrix* sqrt() const override;
	// sum() / n^2.
	double mean() const override;
	// Eigenvalues in descending order (those below 2^-52 x the largest,
	// negative ones included, are 0); the n x n eigenvector matrix, one
	// eigenvector per column, is handed to vectors. Non-convergence halts.
	cVector eigen(cStdMatrix& vectors) const override;
	cVector eigen() const override;
	// New heap matrix of the kept indices k0 < k1 < ..: mode 1 keeps mask
	// bytes != 0, any other mode mask bytes == 0.
	cSymMatrix* subset(const char* mask, unsigned mode) const override;

	/* Inversion family (new heap results unless said otherwise) */

	// The inverse. fail (when given) is set to 0, or to 1 after the
	// pseudo-inverse fallback. logdet (when given) receives ln|det S| from
	// the closed forms and the Cholesky path, or after the fallback the log
	// pseudo-determinant of S (the sum of ln s over the kept singular values,
	// the same sign convention). A 1 x 1 zero gives
	// an empty result (strict: halt "Matrix is irreversible") and never
	// falls back; a failed fallback gives an empty result (strict: halt
	// "Generalized inverse with SVD failed"). A 0 x 0 matrix gives an empty
	// result.
	cSymMatrix* inv(double* logdet, char* fail, char strict) const;
	// inv(nullptr, &fail, 0).
	cSymMatrix* inv(char& fail) const;
	// Closed forms and Cholesky only: any failure gives an empty matrix and
	// nothing is switched.
	cSymMatrix* invOnly() const;
	// Always the pseudo-inverse (symSVDinverse with logdet); an empty matrix
	// when the decomposition fails.
	cSymMatrix* ginv(double* logdet = nullptr) const;
	// Inverse through the eigendecomposition, V diag(1/lambda) V' with zero
	// eigenvalues left 0. With invSqrt given, it also receives (owned)
	// V diag(sqrt(1/lambda)) V'.
	cSymMatrix einv(cSymMatrix* invSqrt = nullptr) const;
	// V diag(1/lambda) V' from eigenvectors in the columns of V and their n
	// eigenvalues; lambda is overwritten with the reciprocals (0 for values
	// below max(lambda, 0) x 2^-52, negative ones included).
	cSymMatrix* inv(double** V, double* lambda, unsigned n) const;
	// Square root V diag(sqrt lambda) V' from given eigenvectors (columns)
	// and eigenvalues (overwritten); n must be the size, else MATERR_DIM.
	cSymMatrix* sqrt(double** V, double* lambda, unsigned n) const;

	/* Rows and diagonal */

	// Borrowed view of stored row i (i + 1 values); negative i counts from
	// the end. Out of range: halt "Too large/small row index[%d] requested".
	cVector r2v_ptr(int i) const;
	// In place: every diagonal element d.
	cSymMatrix& setDiag(double d);
	// 1 / S[i][i].
	cVector diagInv2vec() const;
	// Row means of the represented matrix.
	cVector meanR() const;
	// Placeholders: always 0.
	double det() const { return 0.0; }
	double detL() const { return 0.0; }

	/* Products (dimension mismatches raise MATERR_DIM) */

	// S B (n x B.cols).
	cStdMatrix operator*(const cStdMatrix& B) const;
	// S T, dense.
	cStdMatrix operator*(const cSymMatrix& T) const;
	// S D: column j scaled by d_j, dense.
	cStdMatrix operator*(const cDiagMatrix& D) const;
	// S diag(B, .., B), dense.
	cStdMatrix operator*(const cBlkMatrix& B) const;
	// S B' (n x B.rows); B.cols must be n.
	cStdMatrix mt(const cStdMatrix& B) const;
	// S T S.
	cSymMatrix MMt(const cSymMatrix& T) const;
	// S S' = S^2.
	cSymMatrix Mt() const;
	// L'L of the stored lower triangle L taken as a triangular matrix.
	cSymMatrix tM() const;
	// Kronecker products: S (x) T and S (x) I(m), new heap matrices.
	cSymMatrix* krnk(const cSymMatrix& T) const;
	cSymMatrix* krnk(const cIdtMatrix& I) const;

	/* Arithmetic */

	cSymMatrix operator+(const cSymMatrix& T) const;
	// d_i added to each diagonal element.
	cSymMatrix operator+(const cDiagMatrix& D) const;
	cSymMatrix operator-(const cSymMatrix& T) const;
	// 1 subtracted from each diagonal element.
	cSymMatrix operator-(const cIdtMatrix& I) const;
	// Dense n x n difference; B must be n x n.
	cStdMatrix operator-(const cStdMatrix& B) const;
	cSymMatrix& operator+=(const cSymMatrix& T);
	cSymMatrix& operator-=(const cSymMatrix& T);
	// 1 added to each diagonal element.
	cSymMatrix& operator+=(const cIdtMatrix& I);
	cSymMatrix& operator*=(double x);
	cSymMatrix& operator+=(double x);
	cSymMatrix& operator-=(double x);
	// Every stored element times 1/x.
	cSymMatrix& operator/=(double x);
	// Every stored element negated.
	cSymMatrix& neg();
	// S := I - S.
	cSymMatrix& subIself();
	// I - x S (x = 1: the plain negation on the off-diagonal).
	cSymMatrix subI(double x = 1.0) const;

	/* Traces and norms */

	// tr(S T).
	double tr(const cSymMatrix& T) const;
	// tr(S S).
	double tr2() const;
	// Squared Frobenius norm (off-diagonal elements twice), no square root.
	double normF() const;
	// Squared Frobenius distance to T; differing sizes halt "Dimension
	// mismatch [%d*%d] and [%d*%d]".
	double normF(const cSymMatrix& T) const;
	// Squared Frobenius distance to the dense B, the same check.
	double normF(const cStdMatrix& B) const;

	/* Assignment */

	// Deep copy of T (as init(const cSymMatrix&)).
	cSymMatrix& operator=(const cSymMatrix& T);
	// Takes over T's rows, size and flag; T is marked borrowed.
	cSymMatrix& operator=(cSymMatrix&& T);
};

/* Pseudo-inverse of a symmetric matrix */

// A is a FULL n x n row array (a sseSym2Mat copy). *out receives a new
// lower-triangle array of the pseudo-inverse: singular values below
// 3.666852862501036e-11 (= (2^-52)^(2/3)) x the largest are dropped (zeros
// always). When the SVD does not converge or ends in NaN on a finite A, the
// eigen pseudo-inverse with the same threshold is returned instead (success
// when the eigendecomposition converges). Returns the decomposition's
// success flag (non-zero = converged); *out is written either way. logdet (when given) receives the sum of ln(1/s) over the kept
// singular values; rank (when given) their number.
char symSVDinverse(const double* const* A, unsigned n, double*** out, double* logdet);
char symSVDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank);

} // namespace TORVEL

#endif
