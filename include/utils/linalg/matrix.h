// The matrix interface: the abstract base of the eight matrix classes
// (cStdMatrix dense, cSymMatrix symmetric in lower-triangle storage,
// cDiagMatrix diagonal, cBlkMatrix one block repeated along the diagonal,
// cIdtMatrix identity, cZroMatrix zeros, cOneMatrix ones, cSpsMatrix sparse
// compressed rows). Every class derives directly from cMatrix.
//
// Storage: an array of row pointers, each row its own 16-byte-aligned block
// padded to a multiple of 16 bytes (core/memmgr.h), released with
// deallocMatrix(rows, count, (void*)1). The shape depends on the class:
// dense rows x cols; symmetric row i holding its first i + 1 values; diagonal
// one row of n values; block the one block only; identity, zero and ones no
// storage until asked for; sparse one row of stored values plus index arrays.
//
// The virtual operations below are declared in a fixed order that every
// class keeps (the base answers the destructors and get(); the others are
// pure). Overriders repeat the default arguments given here.
//
// Ownership of results:
//  - results documented as "new heap matrix" are new objects owning their
//    storage, deleted by the caller through the virtual destructor;
//  - cVector results are values owning fresh aligned buffers;
//  - only rem, addDiag and the non-const get() of the identity, zero and
//    ones matrices change the receiver (those three classes add a
//    `virtual double** get()` after subset that builds and keeps the full
//    square on first use; they bring the const form back with a using).
//
// Errors: a dimension mismatch stops the run through raise(MATERR_DIM)
// ("Incorrect dimension"), an argument of a kind an operation cannot handle
// through raise(MATERR_TYPE) ("Incorrect matrix type").
#ifndef __KALDEN_UTILS_MATRIX_H__
#define __KALDEN_UTILS_MATRIX_H__

#include <cstddef>
#include <string>
#include <vector>

#include "core/common.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

class cStdMatrix;

// Error kinds of raise. Any other value is reported as an invalid code (the
// fixed underlying type makes every int a valid value of the type).
typedef enum _xMatErr : int {
	MATERR_DIM = 0,   // "Incorrect dimension"
	MATERR_TYPE = 1,  // "Incorrect matrix type"
} xMatErr;

// Storage kind tag, read by the operations that must tell the kinds apart
// at run time from a plain cMatrix& (the dense product with a transposed
// matrix). Only STD, SYM, BLK and IDT are dispatched on; every other value
// makes such an operation raise MATERR_TYPE.
typedef enum _xMatType : int {
	MATTYPE_STD = 0,   // cStdMatrix, and the base constructor's value
	MATTYPE_SYM = 1,   // cSymMatrix
	MATTYPE_BLK = 2,   // cBlkMatrix
	MATTYPE_IDT = 4,   // cIdtMatrix
	MATTYPE_DIAG = 5,  // cDiagMatrix
	MATTYPE_SPS = 6,   // cSpsMatrix
	MATTYPE_ZRO = 7,   // cZroMatrix
	MATTYPE_ONE = 8,   // cOneMatrix
} xMatType;

class cMatrix {
protected:
	int N_mType;      // storage kind tag (xMatType)
	double** Ra_data; // row pointers; null when the matrix holds no storage
	unsigned N_row;   // row count
	unsigned N_col;   // column count
public:
	// No storage, 0 x 0, kind tag MATTYPE_STD.
	cMatrix();

	/* Non-virtual members */

	unsigned row() const { return N_row; }
	unsigned col() const { return N_col; }
	// Number of elements of the represented matrix, rows x cols, in 64 bits.
	size_t count() const { return (size_t)N_row * (size_t)N_col; }
	// Rows equal cols (a 0 x 0 matrix is square).
	bool sqr() const { return N_row == N_col; }
	// Rows and cols both non-zero.
	bool sane() const { return N_row != 0 && N_col != 0; }
	int type() const { return N_mType; }
	// Formats a file name from the caller's literal format and writes the
	// matrix to it with file(name, 0).
	void fmtfile(const char* fmt, ...) const KALDEN_PRINTF(2, 3);
	// Stops the run: "Incorrect dimension" (MATERR_DIM), "Incorrect matrix
	// type" (MATERR_TYPE), "Invalid error code" for any other value.
	[[noreturn]] static void raise(xMatErr kind);
	// Installs storage without copying, allocating or releasing the previous
	// one. A null data is accepted only with allowNull (classes that build
	// their storage on demand); otherwise the run stops with SYST_NULL_DATA.
	void __init(double** data, unsigned rows, unsigned cols, char allowNull);

	/* Virtual operations, in their fixed order */

	// Releases nothing: every class releases its storage itself (rem()).
	virtual ~cMatrix();
	// The row-pointer array as stored (borrowed); null for an identity, zero
	// or ones matrix that has not built its storage yet.
	virtual double** get() const;
	// Sum of all elements of the represented matrix.
	virtual double sum() const = 0;
	// Symmetric by construction.
	virtual bool sym() const = 0;
	// Releases the owned storage; row pointers null, rows and cols 0.
	virtual void rem() = 0;
	// New heap matrix: the inverse.
	virtual cMatrix* inv() const = 0;
	// The row sums, times scale unless scale is NaN; total, when given,
	// receives the sum of all elements (each class says whether scaled).
	virtual cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const = 0;
	// The column sums, same conventions.
	virtual cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const = 0;
	// Text output to "<--out>.<name>" (utils/linalg/matrix_export.h); prec 0 gives
	// the shortest form, otherwise prec digits in exponent form.
	virtual void file(const char* name, unsigned prec = 0) const = 0;
	// The same with a header line of column names.
	virtual void file(const char* name, const std::vector<std::string>* header, unsigned prec) const = 0;
	// The same with a header line and a name in front of each row.
	virtual void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const = 0;
	// New heap matrices: every element minus, plus, times x.
	virtual cMatrix* operator-(double x) const = 0;
	virtual cMatrix* operator+(double x) const = 0;
	virtual cMatrix* operator*(double x) const = 0;
	// Matrix times column vector; a size mismatch raises MATERR_DIM.
	virtual cVector operator*(const cVector& v) const = 0;
	// In place: x added to every diagonal element.
	virtual cMatrix& addDiag(double x) = 0;
	// Not available in this program: every class stops the run.
	virtual void setR(const char* name) = 0;
	// Trace.
	virtual double tr() const = 0;
	// The diagonal.
	virtual cVector diag() const = 0;
	// New heap deep copy.
	virtual cMatrix* clone() const = 0;
	// New heap symmetric square root, where the class supports it.
	virtual cMatrix* sqrt() const = 0;
	// sum() / (rows x cols).
	virtual double mean() const = 0;
	// Eigenvalues; the eigenvector matrix is handed to vectors.
	virtual cVector eigen(cStdMatrix& vectors) const = 0;
	// Eigenvalues only.
	virtual cVector eigen() const = 0;
	// New heap square matrix of the kept indices, rows and columns alike, in
	// index order: mode 1 keeps mask[i] != 0, any other mode mask[i] == 0.
	virtual cMatrix* subset(const char* mask, unsigned mode) const = 0;
};

} // namespace TORVEL

#endif
